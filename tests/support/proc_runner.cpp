/*
 * Runs child programs with standard output and error sent to two temporary files, so a child that
 * writes a lot can't block on a full pipe. The ChildProcess constructor forks and execs; running
 * and stop reap through the same polling wait and keep the outcome in result_, since a pid can be
 * reaped only once. runProcess is that path in one call, waiting without a signal first.
 */
#include "proc_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

std::atomic<int> tempCounter{0};

std::string tempPath(const char *what) {
  char path[128];
  snprintf(path, sizeof path, "/tmp/trtest.%d.%d.%s", getpid(), tempCounter++, what);
  return path;
}

pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env,
            const std::string &outPath, const std::string &errPath) {
  // The parent leaves here with the child's pid, or -1 when the fork failed; the rest runs in the
  // child.
  pid_t pid = fork();
  if (pid != 0) return pid;
  // Own process group, so that a test can end everything the child started.
  setpgid(0, 0);
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out >= 0) dup2(out, STDOUT_FILENO);
  if (err >= 0) dup2(err, STDERR_FILENO);
  // putenv keeps the pointer it is given, so each entry gets a copy of its own.
  for (const std::string &e : env) putenv(strdup(e.c_str()));
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  // Reached only when exec failed. The test sees a normal exit with status 127, and _exit skips
  // the exit handlers and stdio buffers inherited from the parent.
  _exit(127);
}

void decode(int wstatus, ProcResult &r) {
  if (WIFEXITED(wstatus)) {
    r.exited = true;
    r.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    r.signal = WTERMSIG(wstatus);
  }
}

int64_t nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for the child up to timeoutMs; true once reaped.
bool waitChild(pid_t pid, int timeoutMs, ProcResult &r) {
  // The child is polled before the deadline is checked, so a timeout of 0 makes exactly one check;
  // running() uses that to ask without blocking.
  int64_t deadline = nowMs() + timeoutMs;
  for (;;) {
    int wstatus = 0;
    pid_t got = waitpid(pid, &wstatus, WNOHANG);
    if (got == pid) {
      decode(wstatus, r);
      return true;
    }
    if (got < 0 || nowMs() >= deadline) return false;
    usleep(5000);
  }
}

}  // namespace

// A file that can't be opened reads as an empty string, just like an empty file.
std::string readFile(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool waitFor(int timeoutMs, const std::function<bool()> &cond) {
  int64_t deadline = nowMs() + timeoutMs;
  for (;;) {
    if (cond()) return true;
    if (nowMs() >= deadline) return false;
    usleep(20000);
  }
}

ProcResult runProcess(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                      int timeoutMs) {
  ChildProcess child(argv, env);
  ProcResult r = child.stop(0, timeoutMs);
  return r;
}

ChildProcess::ChildProcess(const std::vector<std::string> &argv,
                           const std::vector<std::string> &env)
    : outPath_(tempPath("out")), errPath_(tempPath("err")) {
  pid_ = spawn(argv, env, outPath_, errPath_);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) stop(SIGKILL, 2000);
  // A daemon removes its debug-shell socket on its way out, but not when it was killed: the
  // child is reaped, so the socket of its pid is a leftover of ours.
  if (pid_ > 0 && reaped_) unlink(("/tmp/kqproc-devshell." + std::to_string(pid_)).c_str());
  unlink(outPath_.c_str());
  unlink(errPath_.c_str());
}

bool ChildProcess::running() {
  if (reaped_) return false;
  reaped_ = waitChild(pid_, 0, result_);
  return !reaped_;
}

ProcResult ChildProcess::stop(int sig, int timeoutMs) {
  // After reaping, the pid may belong to another process, so no signal is sent and the stored
  // outcome is reused.
  if (!reaped_) {
    if (sig != 0) kill(pid_, sig);
    reaped_ = waitChild(pid_, timeoutMs, result_);
    if (!reaped_) {
      result_.timedOut = true;
      kill(pid_, SIGKILL);
      reaped_ = waitChild(pid_, 5000, result_);
    }
  }
  result_.out = out();
  result_.err = err();
  return result_;
}

std::string ChildProcess::out() const { return readFile(outPath_); }
std::string ChildProcess::err() const { return readFile(errPath_); }
