// A throwaway tracerouted-scripted in a network namespace of its own with loopback only, reached
// through its debug shell. The destructor ends the daemon's whole process group (the self-tests
// fork) and removes the sockets it leaves.
#pragma once
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "proc_runner.h"

class ShellDaemon {
 public:
  // prefix runs before the daemon (e.g. prlimit); the daemon keeps the child's pid.
  explicit ShellDaemon(int vrf, const std::vector<std::string> &prefix = {});
  ~ShellDaemon();
  ShellDaemon(const ShellDaemon &) = delete;
  ShellDaemon &operator=(const ShellDaemon &) = delete;

  // True once the shell answers and the session table is ready (waits up to timeoutMs).
  bool ready(int timeoutMs = 10000);
  pid_t pid() const { return child_->pid(); }
  ChildProcess &child() { return *child_; }
  std::string shellPath() const;
  // Runs lines through the shell and returns its output.
  std::string run(const std::string &lines, int timeoutMs = 20000) const;

 private:
  int vrf_;
  std::unique_ptr<ChildProcess> child_;
};
