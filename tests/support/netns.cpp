#include "netns.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <mutex>
#include <thread>

namespace {

constexpr char kPrefix[] = "trnet";  // trnet<pid>-<n>
std::atomic<int> nsCounter{0};

bool runOk(const std::vector<std::string> &argv) {
  ProcResult r = runProcess(argv, {}, 10000);
  return r.exited && r.status == 0;
}

std::vector<std::string> split(const std::string &s) {
  std::istringstream in(s);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Namespaces of earlier runs whose process is gone (a killed test runs no destructor).
void sweepStale() {
  DIR *d = opendir("/run/netns");
  if (d == nullptr) return;
  std::vector<std::string> stale;
  while (dirent *ent = readdir(d)) {
    std::string n = ent->d_name;
    if (n.rfind(kPrefix, 0) != 0) continue;
    pid_t pid = static_cast<pid_t>(atoi(n.c_str() + sizeof kPrefix - 1));
    if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(n);
  }
  closedir(d);
  for (const std::string &n : stale) runOk({"ip", "netns", "del", n});
}

}  // namespace

std::string ipText(uint32_t hostOrder) {
  in_addr a{htonl(hostOrder)};
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

Netns::Netns() {
  static std::once_flag swept;
  std::call_once(swept, sweepStale);
  name_ = kPrefix + std::to_string(getpid()) + "-" + std::to_string(nsCounter++);
  if (!runOk({"ip", "netns", "add", name_})) return;
  ok_ = ip("link set lo up") &&
        exec({"sysctl", "-q", "-w", "net.ipv4.ip_forward=1", "net.ipv4.icmp_ratelimit=0",
              "net.ipv4.icmp_ratemask=0"})
            .status == 0;
}

Netns::~Netns() {
  if (!name_.empty()) runOk({"ip", "netns", "del", name_});
}

ProcResult Netns::exec(const std::vector<std::string> &argv, int timeoutMs) const {
  std::vector<std::string> full = {"ip", "netns", "exec", name_};
  full.insert(full.end(), argv.begin(), argv.end());
  return runProcess(full, {}, timeoutMs);
}

bool Netns::ip(const std::string &args) const {
  std::vector<std::string> argv = {"ip", "-n", name_};
  for (const std::string &w : split(args)) argv.push_back(w);
  return runOk(argv);
}

bool Netns::nft(const std::string &ruleset) const {
  char path[64];
  snprintf(path, sizeof path, "/tmp/trnft.%d.%d", getpid(), nsCounter++);
  {
    std::ofstream f(path);
    f << ruleset << "\n";
  }
  ProcResult r = exec({"nft", "-f", path});
  unlink(path);
  if (!(r.exited && r.status == 0)) fprintf(stderr, "nft failed: %s\n", r.err.c_str());
  return r.exited && r.status == 0;
}

uint32_t NetnsChain::westAddr(int i) { return 0xC6120000u | (uint32_t(i - 1) << 8) | 2u; }
uint32_t NetnsChain::eastAddr(int i) { return 0xC6120000u | (uint32_t(i) << 8) | 1u; }

NetnsChain::NetnsChain(int routers) {
  for (int i = 0; i < routers + 2; i++) {
    nodes_.push_back(std::make_unique<Netns>());
    if (!nodes_.back()->ok()) return;
  }
  for (int k = 0; k + 1 < size(); k++) {
    if (!link(k)) return;
  }
  for (int i = 0; i < size(); i++) {
    if (!routes(i)) return;
  }
  ok_ = true;
}

// Interface "e" of node k faces the destination, "w" of node k + 1 faces the client.
bool NetnsChain::link(int k) const {
  const Netns &a = node(k), &b = node(k + 1);
  return a.ip("link add e type veth peer name w netns " + b.name()) &&
         a.ip("addr add " + ipText(eastAddr(k)) + "/24 dev e") &&
         b.ip("addr add " + ipText(westAddr(k + 1)) + "/24 dev w") && a.ip("link set e up") &&
         b.ip("link set w up");
}

bool NetnsChain::routes(int i) const {
  for (int k = 0; k + 1 < size(); k++) {
    if (k == i || k == i - 1) continue;  // directly attached
    std::string net = "198.18." + std::to_string(k) + ".0/24";
    std::string via = k < i ? ipText(eastAddr(i - 1)) : ipText(westAddr(i + 1));
    if (!node(i).ip("route add " + net + " via " + via)) return false;
  }
  return true;
}

bool NetnsChain::setEastMtu(int i, int mtu) const {
  return node(i).ip("link set e mtu " + std::to_string(mtu));
}

NetnsEnter::NetnsEnter(const std::string &name) {
  home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  int target = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  ok_ = home_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
  if (target >= 0) close(target);
}

NetnsEnter::~NetnsEnter() {
  if (home_ < 0) return;
  if (ok_ && setns(home_, CLONE_NEWNET) != 0) abort();  // never leave a test in a foreign namespace
  close(home_);
}

int netnsRun(const std::string &name, const std::function<int()> &fn) {
  int result = -1;
  std::thread t([&] {
    NetnsEnter in(name);
    if (in.ok()) result = fn();
  });
  t.join();
  return result;
}

std::vector<std::string> refereeHops(const Netns &ns, uint32_t dst, const std::string &opts) {
  std::vector<std::string> argv = {"traceroute", "-n"};
  for (const std::string &w : split(opts)) argv.push_back(w);
  argv.push_back(ipText(dst));
  ProcResult r = ns.exec(argv, 60000);
  std::vector<std::string> hops;
  std::istringstream in(r.out);
  std::string line;
  std::getline(in, line);  // "traceroute to ..."
  while (std::getline(in, line)) {
    std::vector<std::string> w = split(line);
    if (w.size() >= 2) hops.push_back(w[1]);
  }
  return hops;
}
