// Debug shell server: the listening socket, one thread per connection and one per command.
#include "kqproc_devshell.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kqproc.h"
#include "kqproc_devshell_out.h"
#include "kqproc_devshell_registry.h"

namespace {

constexpr int kBacklog = 16;
constexpr int kMaxConnections = 32;     // each has a thread; more would only exhaust the process
constexpr int kAcceptRetryUs = 100000;  // after a failed accept (descriptors exhausted)
constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

char socketPath[sizeof(sockaddr_un::sun_path)];
std::atomic<pid_t> ownerPid{0};
std::atomic<int> connections{0};
int listenFd = -1;

// One command in flight: shared by the connection and the command's thread.
struct Job {
  const kqprocDevshellCmd *cmd;
  kqprocDevshellCall call;  // owns the texts that values point into
  kqprocDevshellValue values[KQPROC_DEVSHELL_MAX_ARGS];
  kqprocDevshellOut *out;
  int done[2];  // the command's thread writes one byte when it ends
  std::atomic<int> refs;
};

void jobRelease(Job *job) {
  if (job->refs.fetch_sub(1) != 1) return;
  close(job->done[0]);
  close(job->done[1]);
  delete job;
}

// Runs when the command returns and also when it cancels its own thread.
void commandEnded(void *arg) {
  auto *job = static_cast<Job *>(arg);
  char byte = 1;
  (void)!write(job->done[1], &byte, 1);
  kqprocDevshellOutSet(nullptr);
  kqprocDevshellOutRelease(job->out);
  jobRelease(job);
}

void *commandThread(void *arg) {
  auto *job = static_cast<Job *>(arg);
  kqprocDevshellOutSet(job->out);
  pthread_cleanup_push(commandEnded, job);
  int64_t outs[KQPROC_DEVSHELL_MAX_ARGS] = {};
  int64_t result = job->cmd->invoke(job->values, outs);
  // A command may have asked to cancel its own thread on its way out: print the results first.
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  if (kqprocDevshellOutMidLine(job->out)) putchar('\n');  // the results start a line of their own
  kqprocDevshellPrintResults(job->cmd, outs, result);
  pthread_cleanup_pop(1);
  return nullptr;
}

int startDetached(void *(*start)(void *), void *arg, pthread_t *thread) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid;
  int rc = pthread_create(thread != nullptr ? thread : &tid, &attr, start, arg);
  pthread_attr_destroy(&attr);
  return rc;
}

Job *jobNew(const kqprocDevshellCmd *cmd, const kqprocDevshellCall &call, kqprocDevshellOut *out) {
  auto *job = new (std::nothrow) Job;
  if (job == nullptr) return nullptr;
  if (pipe2(job->done, O_CLOEXEC) != 0) {
    delete job;
    return nullptr;
  }
  job->cmd = cmd;
  job->call = call;
  job->out = out;
  job->refs.store(2);  // the connection and the command's thread
  return job;
}

// Waits for the command; false when the client went away first (the command runs on alone).
bool waitCommand(int connFd, Job *job) {
  pollfd fds[2] = {{job->done[0], POLLIN, 0}, {connFd, 0, 0}};  // POLLHUP is always reported
  for (;;) {
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if ((fds[0].revents & POLLIN) != 0) return true;
    if ((fds[1].revents & (POLLHUP | POLLERR)) != 0) return false;
  }
}

// Runs one command in a thread of its own; false when the connection should end.
bool runCommand(int connFd, kqprocDevshellOut *out, const kqprocDevshellCmd *cmd,
                const kqprocDevshellCall &call) {
  auto *job = jobNew(cmd, call, out);
  if (job == nullptr) {
    printf("error: %s: out of resources\n", cmd->name);
    return true;
  }
  char err[160];
  if (kqprocDevshellBind(cmd, &job->call, job->values, err, sizeof err) != 0) {
    printf("%s\n", err);
    job->refs.store(1);
    jobRelease(job);
    return true;
  }
  kqprocDevshellOutHold(out);
  int rc = startDetached(commandThread, job, nullptr);
  if (rc != 0) {
    printf("error: %s: cannot start its thread: %s\n", cmd->name, strerror(rc));
    kqprocDevshellOutRelease(out);
    job->refs.store(1);
    jobRelease(job);
    return true;
  }
  bool stay = waitCommand(connFd, job);
  jobRelease(job);
  return stay;
}

bool handleLine(int connFd, kqprocDevshellOut *out, const char *line, size_t len) {
  kqprocDevshellCall call;
  kqprocDevshellParseResult rc = kqprocDevshellParse(line, len, &call);
  if (rc == KQ_PARSE_EMPTY) return true;
  if (rc != KQ_PARSE_OK) {
    printf("error: column %zu: %s\n", call.errorColumn, kqprocDevshellParseText(rc));
    return true;
  }
  if (strcmp(call.name, "help") == 0 && call.argc == 0) {
    kqprocDevshellPrintNames();
    return true;
  }
  const kqprocDevshellCmd *cmd = kqprocDevshellFind(call.name);
  if (cmd == nullptr) {
    printf("error: unknown command \"%s\" (help lists the commands)\n", call.name);
    return true;
  }
  return runCommand(connFd, out, cmd, call);
}

// Lines of at most KQPROC_DEVSHELL_LINE_MAX bytes; a longer one is dropped whole and reported.
struct LineReader {
  char buf[KQPROC_DEVSHELL_LINE_MAX + 1];
  size_t have = 0;
  bool overlong = false;
};

// Serves every complete line in the buffer; false when the connection should end.
bool serveBuffered(int connFd, kqprocDevshellOut *out, LineReader &r) {
  size_t start = 0;
  for (size_t i = 0; i < r.have; i++) {
    if (r.buf[i] != '\n') continue;
    bool ok = r.overlong ? handleLine(connFd, out, r.buf, KQPROC_DEVSHELL_LINE_MAX + 1)
                         : handleLine(connFd, out, r.buf + start, i - start);
    r.overlong = false;
    start = i + 1;
    if (!ok) return false;
  }
  memmove(r.buf, r.buf + start, r.have - start);
  r.have -= start;
  if (r.have == sizeof r.buf) {  // no newline within the limit
    r.overlong = true;
    r.have = 0;
  }
  return true;
}

void serveConnection(int fd, kqprocDevshellOut *out) {
  LineReader r;
  for (;;) {
    ssize_t n = recv(fd, r.buf + r.have, sizeof r.buf - r.have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.have += static_cast<size_t>(n);
    if (!serveBuffered(fd, out, r)) return;
  }
  // The last line may come without its newline.
  if (r.overlong) {
    handleLine(fd, out, r.buf, KQPROC_DEVSHELL_LINE_MAX + 1);
  } else if (r.have > 0) {
    handleLine(fd, out, r.buf, r.have);
  }
}

void *connectionThread(void *arg) {
  auto *out = static_cast<kqprocDevshellOut *>(arg);
  int fd = kqprocDevshellOutFd(out);
  kqprocDevshellOutSet(out);
  serveConnection(fd, out);
  kqprocDevshellOutSet(nullptr);
  // Forked children of a command share the socket: shutting it down ends the client's wait.
  shutdown(fd, SHUT_RDWR);
  kqprocDevshellOutRelease(out);
  connections.fetch_sub(1);
  return nullptr;
}

// Refuses a connection beyond the limit with one line; true when it was refused.
bool refuseOverLimit(int fd) {
  if (connections.fetch_add(1) < kMaxConnections) return false;
  connections.fetch_sub(1);
  static const char kBusy[] = "error: too many debug shell connections\n";
  (void)!send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  return true;
}

// Whoever can use the shell controls the process: only its own user and root may.
bool peerAllowed(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == 0 || cred.uid == geteuid();
}

void *acceptThread(void * /*arg*/) {
  for (;;) {
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EINTR) usleep(kAcceptRetryUs);
      continue;
    }
    if (!peerAllowed(fd) || refuseOverLimit(fd)) {
      close(fd);
      continue;
    }
    kqprocDevshellOut *out = kqprocDevshellOutNew(fd);
    if (out == nullptr || startDetached(connectionThread, out, nullptr) != 0) {
      if (out != nullptr) {
        kqprocDevshellOutRelease(out);
      } else {
        close(fd);
      }
      connections.fetch_sub(1);
    }
  }
  return nullptr;
}

void onEndSignal(int sig) {
  kqproc_devshell_cleanup();
  signal(sig, SIG_DFL);
  raise(sig);
}

// The socket goes with the process on exit and on the usual stop signals, unless the process
// handles those itself.
void removeAtEnd() {
  atexit(kqproc_devshell_cleanup);
  for (int sig : kEndSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_handler = onEndSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

// Sockets of processes that were killed outright (SIGKILL) stay behind: remove those whose
// process no longer exists. A live process's socket is never touched.
void sweepStaleSockets() {
  DIR *dir = opendir("/tmp");
  if (dir == nullptr) return;
  constexpr char kPrefix[] = "kqproc-devshell.";
  while (dirent *e = readdir(dir)) {
    if (strncmp(e->d_name, kPrefix, sizeof kPrefix - 1) != 0) continue;
    char *end = nullptr;
    long pid = strtol(e->d_name + sizeof kPrefix - 1, &end, 10);
    if (pid <= 0 || *end != '\0' || e->d_name[sizeof kPrefix - 1] == '\0') continue;
    char path[sizeof socketPath];
    kqprocDevshellPath(static_cast<int>(pid), path, sizeof path);
    struct stat st {};
    if (lstat(path, &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) continue;
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) unlink(path);
  }
  closedir(dir);
}

int openSocket() {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  unlink(socketPath);  // left by an earlier process of the same pid
  // Created without access for others, so nobody can connect before the chmod.
  mode_t oldMask = umask(077);
  int rc = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  umask(oldMask);
  if (rc != 0 || chmod(socketPath, 0600) != 0 || listen(fd, kBacklog) != 0) {
    if (rc == 0) unlink(socketPath);
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void kqprocDevshellPath(int pid, char *buf, size_t len) {
  snprintf(buf, len, "/tmp/kqproc-devshell.%d", pid);
}

extern "C" void kqproc_devshell_cleanup(void) {
  if (ownerPid.load() == getpid() && socketPath[0] != '\0') unlink(socketPath);
}

extern "C" int kqproc_devshell_init(void) {
  if (ownerPid.load() == getpid()) return 0;
  if (kqprocDevshellOutInstall() != 0) return 1;
  kqprocDevshellPath(getpid(), socketPath, sizeof socketPath);
  sweepStaleSockets();
  listenFd = openSocket();
  if (listenFd < 0) {
    kqproc_logf(3, 0, __FILE__, __LINE__, "debug shell: cannot listen on %s: %s", socketPath,
                strerror(errno));
    return 1;
  }
  ownerPid.store(getpid());
  removeAtEnd();
  if (startDetached(acceptThread, nullptr, nullptr) != 0) {
    kqproc_devshell_cleanup();
    close(listenFd);
    listenFd = -1;
    ownerPid.store(0);
    return 1;
  }
  return 0;
}

namespace {

struct ThreadStart {
  void *(*start)(void *);
  void *arg;
  kqprocDevshellOut *out;
};

void threadEnded(void *arg) {
  // A start routine may have asked to cancel its own thread on its way out (dbgTraceRouteSync):
  // the close below is a cancellation point, and a cancel acted on here would terminate the process.
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  kqprocDevshellOutSet(nullptr);
  kqprocDevshellOutRelease(static_cast<kqprocDevshellOut *>(arg));
}

void *threadTrampoline(void *arg) {
  ThreadStart s = *static_cast<ThreadStart *>(arg);
  delete static_cast<ThreadStart *>(arg);
  kqprocDevshellOutSet(s.out);
  void *result = nullptr;
  pthread_cleanup_push(threadEnded, s.out);
  result = s.start(s.arg);
  pthread_cleanup_pop(1);
  return result;
}

}  // namespace

extern "C" int kqproc_devshell_thread_create(pthread_t *thread, void *(*start)(void *), void *arg) {
  auto *s = new (std::nothrow) ThreadStart{start, arg, kqprocDevshellOutCurrent()};
  if (s == nullptr) return ENOMEM;
  kqprocDevshellOutHold(s->out);
  int rc = startDetached(threadTrampoline, s, thread);
  if (rc != 0) {
    kqprocDevshellOutRelease(s->out);
    delete s;
  }
  return rc;
}
