// The drivers' wait on ICMP sockets: ppoll, which takes any descriptor and microsecond timeouts.
#include <poll.h>
#include <pthread.h>
#include <time.h>

#include <cerrno>

#include "traceroute_engine.h"

int traceRoutePollDefault(struct pollfd *fds, nfds_t n, const struct timespec *timeout) {
  return ppoll(fds, n, timeout, nullptr);
}

std::atomic<traceRoutePollFn_t> traceRoutePoll_g{traceRoutePollDefault};
std::atomic<traceRouteThreadFn_t> traceRouteThreadCreate_g{pthread_create};

namespace {

timespec usecToTimespec(uint32_t us) {
  timespec ts{};
  ts.tv_sec = us / 1000000;
  ts.tv_nsec = static_cast<long>(us % 1000000) * 1000;
  return ts;
}

}  // namespace

int traceRouteWait(struct pollfd *fds, nfds_t n, uint32_t timeoutUs) {
  if (timeoutUs == 0) timeoutUs = 1;
  traceRouteTime start{};
  traceRouteNow(&start);
  // A cancel may take effect here only: no lock is held and nothing needs destroying.
  int old = PTHREAD_CANCEL_DISABLE;
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &old);
  timespec ts = usecToTimespec(timeoutUs);
  int rc = traceRoutePoll_g.load()(fds, n, &ts);
  // A signal handled meanwhile (SIGUSR2 asks for a backtrace and the process goes on) is no
  // failure: wait again for what is left of the time.
  while (rc < 0 && errno == EINTR) {
    traceRouteTime now{};
    traceRouteNow(&now);
    uint32_t spent = traceRouteUsecBetween(&start, &now);
    if (spent >= timeoutUs) {
      for (nfds_t i = 0; i < n; i++) fds[i].revents = 0;
      rc = 0;
      break;
    }
    ts = usecToTimespec(timeoutUs - spent);
    rc = traceRoutePoll_g.load()(fds, n, &ts);
  }
  int err = errno;
  pthread_setcancelstate(old, nullptr);
  errno = err;
  return rc;
}
