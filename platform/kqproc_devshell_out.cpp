// Standard output is unbuffered, so each printf reaches the writer below in the thread that called
// it, and that thread's own output record decides where the bytes go.
#include "kqproc_devshell_out.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>

#include "kqproc_stdout.h"

struct kqprocDevshellOut {
  int fd;
  std::atomic<int> refs;
  std::atomic<bool> broken;   // the peer stopped reading: later output is dropped
  std::atomic<bool> midLine;  // the last byte sent was not a newline
};

namespace {

// A client that stops reading must not stall the process: the stream lock is held while writing.
constexpr int kStallMs = 5000;

thread_local kqprocDevshellOut *currentOut = nullptr;
pthread_once_t installOnce = PTHREAD_ONCE_INIT;
int installResult = 1;

bool sendAll(kqprocDevshellOut *out, const char *buf, size_t len) {
  while (len > 0) {
    ssize_t n = send(out->fd, buf, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      buf += n;
      len -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{out->fd, POLLOUT, 0};
      if (poll(&p, 1, kStallMs) > 0 && (p.revents & POLLOUT) != 0) continue;
    }
    return false;
  }
  return true;
}

ssize_t routedWrite(void * /*cookie*/, const char *buf, size_t len) {
  kqprocDevshellOut *out = currentOut;
  if (out == nullptr) {
    // Queued: a stalled standard output must not hold the stream's lock, which every shell
    // command's output needs too.
    kqprocStdoutPut(KQPROC_STDOUT_TEXT, buf, len);
  } else if (len > 0 && !out->broken.load()) {
    if (!sendAll(out, buf, len)) out->broken.store(true);
    out->midLine.store(buf[len - 1] != '\n');
  }
  return static_cast<ssize_t>(len);
}

void install() {
  fflush(stdout);
  cookie_io_functions_t io{nullptr, routedWrite, nullptr, nullptr};
  FILE *routed = fopencookie(nullptr, "w", io);
  if (routed == nullptr) return;
  setvbuf(routed, nullptr, _IONBF, 0);
  stdout = routed;
  installResult = 0;
}

}  // namespace

int kqprocDevshellOutInstall(void) {
  pthread_once(&installOnce, install);
  return installResult;
}

kqprocDevshellOut *kqprocDevshellOutNew(int fd) {
  auto *out = new (std::nothrow) kqprocDevshellOut;
  if (out == nullptr) return nullptr;
  out->fd = fd;
  out->refs.store(1);
  out->broken.store(false);
  out->midLine.store(false);
  return out;
}

void kqprocDevshellOutHold(kqprocDevshellOut *out) {
  if (out != nullptr) out->refs.fetch_add(1);
}

void kqprocDevshellOutRelease(kqprocDevshellOut *out) {
  if (out == nullptr || out->refs.fetch_sub(1) != 1) return;
  close(out->fd);
  delete out;
}

int kqprocDevshellOutFd(const kqprocDevshellOut *out) { return out->fd; }

bool kqprocDevshellOutMidLine(const kqprocDevshellOut *out) {
  return out != nullptr && out->midLine.load();
}

kqprocDevshellOut *kqprocDevshellOutCurrent(void) { return currentOut; }

void kqprocDevshellOutSet(kqprocDevshellOut *out) { currentOut = out; }
