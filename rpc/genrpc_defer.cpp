// Deferred replies: a request handed from its receive thread to a worker of its own.
#include "genrpc_defer.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// The dispatch running on this receive thread, if any.
struct armedRequest {
  rpcsrvCtrl *pctrl;
  uint8_t *buffer;
  int32_t len;
  const genrpcSender *sender;
  bool taken;
};
thread_local armedRequest armed{};

// What a worker owns: its instance, the sender, and the copy of the request.
struct deferJob {
  rpcsrvCtrl *pctrl;
  genrpcSender sender;
  int32_t len;
  uint8_t msg[];
};

std::atomic_ref<int32_t> workers(rpcsrvCtrl *pctrl) { return std::atomic_ref<int32_t>(pctrl->deferActive); }

// Takes one of the instance's worker places: false when maxWorkers are taken.
bool placeTake(rpcsrvCtrl *pctrl, int32_t maxWorkers) {
  int32_t n = workers(pctrl).load(std::memory_order_relaxed);
  do {
    if (n >= maxWorkers) return false;
  } while (!workers(pctrl).compare_exchange_weak(n, n + 1, std::memory_order_acq_rel));
  return true;
}

// The worker: the steps the receive thread would have run from the dispatch on, then the reply
// through the instance's socket, with the checks of every reply. The request is the sender's, as
// on the receive thread, for handlers that ask whose it is.
void *deferRun(void *arg) {
  auto *job = static_cast<deferJob *>(arg);
  rpcsrvCtrl *pctrl = job->pctrl;
  rpcsrvRequestServe(&job->sender);
  genrpcsrvMsgResume(pctrl, job->msg, job->len);
  rpcsrvRequestServe(nullptr);
  genrpcsrvReplySend(pctrl, &job->sender, job->msg, job->len);
  free(job);
  workers(pctrl).fetch_sub(1, std::memory_order_release);
  return nullptr;
}

}  // namespace

void rpcsrvDeferArm(rpcsrvCtrl *pctrl, uint8_t *buffer, int32_t len, const genrpcSender *sender) {
  armed = armedRequest{pctrl, buffer, len, sender, false};
}

bool rpcsrvDeferTaken(void) {
  bool taken = armed.taken;
  armed = armedRequest{};
  return taken;
}

int32_t genrpcsrvDefer(int32_t maxWorkers) {
  if (armed.pctrl == nullptr || armed.taken) return 1;
  if (armed.len < GENRPC_HDR_LEN || armed.len > GENRPC_MSG_MAX) return 1;
  if (!placeTake(armed.pctrl, maxWorkers)) return 1;
  auto *job = static_cast<deferJob *>(malloc(sizeof(deferJob) + static_cast<size_t>(armed.len)));
  if (job == nullptr) {
    workers(armed.pctrl).fetch_sub(1, std::memory_order_release);
    return 1;
  }
  job->pctrl = armed.pctrl;
  job->sender = *armed.sender;
  job->len = armed.len;
  memcpy(job->msg, armed.buffer, static_cast<size_t>(armed.len));
  // Nobody joins a worker: detached, it is gone when its reply is sent.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid{};
  int rc = pthread_create(&tid, &attr, deferRun, job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    free(job);
    workers(armed.pctrl).fetch_sub(1, std::memory_order_release);
    return 1;
  }
  armed.taken = true;
  return 0;
}

void rpcsrvDeferDrain(rpcsrvCtrl *pctrl) {
  while (workers(pctrl).load(std::memory_order_acquire) > 0) usleep(10000);
}
