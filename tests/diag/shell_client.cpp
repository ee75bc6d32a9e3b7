#include "shell_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

int64_t nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

ShellConn::ShellConn(pid_t pid) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "/tmp/kqproc-devshell.%d", static_cast<int>(pid));
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

ShellConn::~ShellConn() { close(); }

void ShellConn::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool ShellConn::send(const std::string &text) {
  size_t done = 0;
  while (fd_ >= 0 && done < text.size()) {
    ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

void ShellConn::endInput() {
  if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

bool ShellConn::readSome(int timeoutMs) {
  if (fd_ < 0 || closed_) return false;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  char buf[4096];
  ssize_t n = recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  out_.append(buf, static_cast<size_t>(n));
  return true;
}

bool ShellConn::readUntilCount(const std::string &needle, int count, int timeoutMs) {
  int64_t deadline = nowMs() + timeoutMs;
  while (countOf(out_, needle) < count) {
    int64_t left = deadline - nowMs();
    if (left <= 0 || closed_) return false;
    readSome(static_cast<int>(left));
  }
  return true;
}

bool ShellConn::readToEnd(int timeoutMs) {
  int64_t deadline = nowMs() + timeoutMs;
  while (!closed_) {
    int64_t left = deadline - nowMs();
    if (left <= 0) return false;
    readSome(static_cast<int>(left));
  }
  return true;
}

std::string shellRun(pid_t pid, const std::string &lines, int timeoutMs) {
  ShellConn c(pid);
  if (!c.ok()) return "<no connection>";
  c.send(lines);
  c.endInput();
  if (!c.readToEnd(timeoutMs)) return c.out() + "<timed out>";
  return c.out();
}

int countOf(const std::string &text, const std::string &needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
  return n;
}
