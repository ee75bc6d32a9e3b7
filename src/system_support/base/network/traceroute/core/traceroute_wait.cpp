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

int traceRouteWait(struct pollfd *fds, nfds_t n, uint32_t timeoutUs) {
  if (timeoutUs == 0) timeoutUs = 1;
  timespec ts{};
  ts.tv_sec = timeoutUs / 1000000;
  ts.tv_nsec = static_cast<long>(timeoutUs % 1000000) * 1000;
  // A cancel may take effect here only: no lock is held and nothing needs destroying.
  int old = PTHREAD_CANCEL_DISABLE;
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &old);
  int rc = traceRoutePoll_g.load()(fds, n, &ts);
  int err = errno;
  pthread_setcancelstate(old, nullptr);
  errno = err;
  return rc;
}
