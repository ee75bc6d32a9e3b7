// Test client of the debug shell: one connection to /tmp/kqproc-devshell.<pid>.
#pragma once
#include <sys/types.h>

#include <string>

class ShellConn {
 public:
  explicit ShellConn(pid_t pid);  // connects; ok() tells whether it worked
  ~ShellConn();
  ShellConn(const ShellConn &) = delete;
  ShellConn &operator=(const ShellConn &) = delete;

  bool ok() const { return fd_ >= 0; }
  bool send(const std::string &text);
  void endInput();  // no more commands: the shell closes once the last has returned
  // Reads until the output holds needle (true) or timeoutMs has passed or the shell closed.
  bool readUntil(const std::string &needle, int timeoutMs) {
    return readUntilCount(needle, 1, timeoutMs);
  }
  // The same, until needle occurs count times.
  bool readUntilCount(const std::string &needle, int count, int timeoutMs);
  // Reads until the shell closes the connection; false on time-out.
  bool readToEnd(int timeoutMs);
  const std::string &out() const { return out_; }
  void close();

 private:
  int fd_ = -1;
  bool closed_ = false;
  std::string out_;
  bool readSome(int timeoutMs);
};

// Sends the lines, ends the input and returns all the shell printed (waits at most timeoutMs).
std::string shellRun(pid_t pid, const std::string &lines, int timeoutMs = 10000);
// Number of times needle occurs in text.
int countOf(const std::string &text, const std::string &needle);
