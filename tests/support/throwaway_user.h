// A throwaway unprivileged user for tests of what a hostile local user can do, and code run as
// that user in a child process.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

class ThrowawayUser {
 public:
  ThrowawayUser();   // useradd (no home, no login); ok() false when that failed
  ~ThrowawayUser();  // userdel
  ThrowawayUser(const ThrowawayUser &) = delete;
  ThrowawayUser &operator=(const ThrowawayUser &) = delete;

  bool ok() const { return ok_; }
  const std::string &name() const { return name_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  // Runs fn in a forked child as this user (no supplementary groups, no capabilities) and
  // returns its result, or -1 when the child could not run it within timeoutMs.
  int run(const std::function<int()> &fn, int timeoutMs = 10000) const;
  // The same in a child that keeps running until stop() (or the destructor of the handle).
  pid_t start(const std::function<int()> &fn) const;
  // argv prefix that runs a command as this user with no supplementary groups: setpriv, with
  // the given capabilities ("" for none, e.g. "+net_raw") inheritable and ambient.
  std::vector<std::string> setprivArgv(const std::string &caps = "") const;

 private:
  bool become() const;
  std::string name_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool ok_ = false;
};

// Stops a child of ThrowawayUser::start with SIGKILL and reaps it; its exit status or -1.
int stopChild(pid_t pid);
