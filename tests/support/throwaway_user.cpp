/*
 * Creates a system user whose name carries the creating process's pid, and runs code as that user
 * in forked children. The constructor first deletes users whose creator is gone, then adds its
 * own; the destructor deletes it again. start forks and switches identity before calling the
 * function, and run adds a time limit on top of start.
 */
#include "throwaway_user.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "proc_runner.h"

namespace {

std::atomic<int> userCounter{0};
constexpr const char *kPrefix = "trsec";

// useradd and userdel fail at once while another run holds the lock of the user database.
bool userTool(const std::vector<std::string> &argv) {
  for (int i = 0; i < 100; i++) {
    ProcResult r = runProcess(argv, {}, 10000);
    if (r.exited && r.status == 0) return true;
    // Only an error that mentions the lock is retried, up to 100 tries 50 ms apart; other failures
    // would just repeat.
    if (r.err.find("lock") == std::string::npos) return false;
    usleep(50000);
  }
  return false;
}

bool userdel(const std::string &name) { return userTool({"userdel", "-f", name}); }

// Users that a run killed before its clean-up left behind: their creator's pid is gone.
void sweepLeftovers() {
  setpwent();
  // Names are copied first and deleted after endpwent, because getpwent reuses its buffer and
  // userdel changes the database being walked.
  std::vector<std::string> stale;
  while (passwd *p = getpwent()) {
    int pid = 0;
    int n = 0;
    // For example, "trsec1234u0" yields pid 1234 and n 0, and is stale only if signal 0 reports
    // that no process 1234 exists.
    if (sscanf(p->pw_name, "trsec%du%d", &pid, &n) == 2 && pid > 0 && kill(pid, 0) != 0 &&
        errno == ESRCH) {
      stale.push_back(p->pw_name);
    }
  }
  endpwent();
  for (const std::string &name : stale) userdel(name);
}

}  // namespace

ThrowawayUser::ThrowawayUser() {
  sweepLeftovers();
  name_ = std::string(kPrefix) + std::to_string(getpid()) + "u" + std::to_string(userCounter++);
  bool made = userTool({"useradd", "--system", "--no-create-home", "--user-group", "--shell",
                        "/usr/sbin/nologin", name_});
  passwd *p = getpwnam(name_.c_str());
  if (!made || p == nullptr) return;
  uid_ = p->pw_uid;
  gid_ = p->pw_gid;
  ok_ = true;
}

ThrowawayUser::~ThrowawayUser() {
  if (ok_) userdel(name_);
}

bool ThrowawayUser::become() const {
  // The groups go first, since after setuid the process no longer has the privilege to change
  // them.
  if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0) return false;
  // Set after the switch because Linux clears the parent-death signal when the effective ids
  // change.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  return getuid() == uid_ && geteuid() == uid_ && getegid() == gid_;
}

pid_t ThrowawayUser::start(const std::function<int()> &fn) const {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  // Status 126 means the switch of user failed and fn was never called.
  _exit(become() ? fn() : 126);
}

int ThrowawayUser::run(const std::function<int()> &fn, int timeoutMs) const {
  pid_t pid = start(fn);
  if (pid < 0) return -1;
  for (int waited = 0; waited <= timeoutMs; waited += 5) {
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    usleep(5000);
  }
  stopChild(pid);
  return -1;
}

std::vector<std::string> ThrowawayUser::setprivArgv(const std::string &caps) const {
  std::vector<std::string> a = {"setpriv", "--reuid=" + std::to_string(uid_),
                                "--regid=" + std::to_string(gid_), "--clear-groups"};
  if (!caps.empty()) {
    // The kernel lets a capability be ambient only if it is inheritable too, so both lists are
    // passed.
    a.push_back("--inh-caps=" + caps);
    a.push_back("--ambient-caps=" + caps);
  }
  return a;
}

int stopChild(pid_t pid) {
  kill(pid, SIGKILL);
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}
