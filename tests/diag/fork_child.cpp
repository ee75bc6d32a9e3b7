#include "fork_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "proc_runner.h"

ForkResult runForked(const std::function<int()> &body, int timeoutMs) {
  char path[64];
  snprintf(path, sizeof path, "/tmp/trdiag.%d.fork.err", getpid());
  ForkResult r;
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) dup2(fd, STDERR_FILENO);
    exit(body());
  }
  if (pid < 0) return r;
  int wstatus = 0;
  bool reaped = waitFor(timeoutMs, [&] { return waitpid(pid, &wstatus, WNOHANG) == pid; });
  if (!reaped) {
    kill(pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
  }
  if (WIFEXITED(wstatus)) {
    r.exited = true;
    r.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    r.signal = WTERMSIG(wstatus);
  }
  r.err = readFile(path);
  unlink(path);
  return r;
}
