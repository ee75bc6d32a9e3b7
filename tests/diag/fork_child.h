// Runs a function in a forked child with its standard error captured, for code that aborts or
// changes process-wide state.
#pragma once
#include <functional>
#include <string>

struct ForkResult {
  bool exited = false;
  int status = -1;  // exit status when exited
  int signal = 0;   // terminating signal otherwise
  std::string err;  // what the child wrote on standard error
};

// The child runs body and exits with its result; it is killed after timeoutMs.
ForkResult runForked(const std::function<int()> &body, int timeoutMs);
