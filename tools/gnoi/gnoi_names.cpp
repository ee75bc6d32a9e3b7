// Bounded lookups: each resolver call runs in a thread of its own that the caller waits for
// only as long as it was given; a late answer still fills the cache for the next probe.
#include "gnoi_names.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

constexpr size_t kCacheMax = 4096;       // reverse answers kept; the cache starts over beyond
constexpr int kMaxLookupsInFlight = 16;  // beyond that a responder gets no name, not a thread
constexpr auto kCacheLife = std::chrono::minutes(5);

using Clock = std::chrono::steady_clock;

// One lookup shared by the thread that runs it and the caller that may stop waiting.
struct lookupJob {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  gnoiLookup result = GNOI_LOOKUP_NONE;
  uint32_t addr = 0;
  std::string name;
};

struct nameEntry {
  std::string name;
  bool answered = false;
  Clock::time_point at;
};

std::mutex cacheMutex;
std::map<uint32_t, nameEntry> cache;
int inFlight = 0;

// Runs fn(job) in a detached thread and waits up to timeoutMs for it.
gnoiLookup runBounded(const std::shared_ptr<lookupJob> &job, std::function<void(lookupJob &)> fn,
                      int timeoutMs) {
  std::thread([job, fn] {
    fn(*job);
    std::lock_guard<std::mutex> g(job->m);
    job->done = true;
    job->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> l(job->m);
  if (!job->cv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return job->done; }))
    return GNOI_LOOKUP_TIMEOUT;
  return job->result;
}

void forward(lookupJob &job, const std::string &dest) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo *res = nullptr;
  if (getaddrinfo(dest.c_str(), nullptr, &hints, &res) != 0 || !res) return;
  sockaddr_in sin{};
  memcpy(&sin, res->ai_addr, sizeof sin);
  freeaddrinfo(res);
  job.addr = ntohl(sin.sin_addr.s_addr);
  job.result = GNOI_LOOKUP_OK;
}

void reverse(lookupJob &job, uint32_t hostOrder) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(hostOrder);
  char host[NI_MAXHOST] = "";
  int rc = getnameinfo(reinterpret_cast<const sockaddr *>(&sin), sizeof sin, host, sizeof host,
                       nullptr, 0, NI_NAMEREQD);
  if (rc == 0) {
    job.name = host;
    job.result = GNOI_LOOKUP_OK;
  }
  std::lock_guard<std::mutex> g(cacheMutex);
  if (cache.size() >= kCacheMax) cache.clear();
  cache[hostOrder] = nameEntry{job.name, true, Clock::now()};
  inFlight--;
}

// A cached answer, or true in *start when this caller is to look the address up.
bool cached(uint32_t hostOrder, std::string *name, bool *start) {
  std::lock_guard<std::mutex> g(cacheMutex);
  auto it = cache.find(hostOrder);
  if (it != cache.end() && (!it->second.answered || Clock::now() - it->second.at < kCacheLife)) {
    *name = it->second.name;  // a lookup still running reads as no name
    return true;
  }
  if (inFlight >= kMaxLookupsInFlight) return true;
  inFlight++;
  cache[hostOrder] = nameEntry{};
  *start = true;
  return false;
}

}  // namespace

gnoiLookup gnoiAddrOf(const std::string &dest, int timeoutMs, uint32_t *hostOrder) {
  in_addr a{};
  if (inet_pton(AF_INET, dest.c_str(), &a) == 1) {
    *hostOrder = ntohl(a.s_addr);
    return GNOI_LOOKUP_OK;
  }
  auto job = std::make_shared<lookupJob>();
  gnoiLookup r = runBounded(
      job, [dest](lookupJob &j) { forward(j, dest); }, timeoutMs);
  if (r == GNOI_LOOKUP_OK) *hostOrder = job->addr;
  return r;
}

std::string gnoiNameOf(uint32_t hostOrder, int timeoutMs) {
  std::string name;
  bool start = false;
  if (cached(hostOrder, &name, &start) || !start) return name;
  auto job = std::make_shared<lookupJob>();
  if (runBounded(
          job, [hostOrder](lookupJob &j) { reverse(j, hostOrder); }, timeoutMs) != GNOI_LOOKUP_OK)
    return "";
  return job->name;
}
