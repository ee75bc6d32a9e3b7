// Child processes for tests: run to completion with a time limit, or keep running and stop.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct ProcResult {
  bool exited = false;     // false: killed by a signal or by the time limit
  int status = -1;         // exit status when exited
  int signal = 0;          // terminating signal otherwise
  bool timedOut = false;
  std::string out;         // standard output
  std::string err;         // standard error
};

// Environment entries "NAME=value" are added to the test's own environment.
ProcResult runProcess(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                      int timeoutMs);

// A child that runs until stopped; its output goes to files read back on demand.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string> &argv, const std::vector<std::string> &env);
  ~ChildProcess();  // SIGKILLs the child if still running and removes its output files
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  pid_t pid() const { return pid_; }
  bool running();                       // false once it has ended
  ProcResult stop(int sig, int timeoutMs);  // sends sig, waits; SIGKILL after the time limit
  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  ProcResult result_;
  std::string outPath_, errPath_;
};

// Polls cond every 20 ms until it holds or timeoutMs has passed.
bool waitFor(int timeoutMs, const std::function<bool()> &cond);
std::string readFile(const std::string &path);
