// The namespace chain with a daemon of trctl's network tests.
#include "trctl_chain.h"

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <sstream>

// error_ is set before each step, so an early return leaves the name of the step that failed. ok_
// is assigned only once the daemon has been polled.
TrctlChain::TrctlChain(int routers, int vrf, const std::function<bool(const NetnsChain &)> &setup)
    : vrf_(vrf), chain_(std::make_unique<NetnsChain>(routers)) {
  error_ = "namespace chain";
  if (!chain_->ok()) return;
  error_ = "setup of the situation";
  if (setup && !setup(*chain_)) return;
  // Clears what an earlier run left before the daemon starts; the destructor removes it again.
  unlink(("/tmp/zxstraceroute." + std::to_string(vrf)).c_str());
  daemon_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"ip", "netns", "exec", chain_->node(0).name(),
                               TR_BIN_DIR "/tracerouted", "traceroute-" + std::to_string(vrf)},
      std::vector<std::string>{});
  // Starting the process does not mean it is serving yet, so list is retried until it succeeds or
  // the wait runs out.
  ok_ = waitFor(10000, [&] { return trctl({"--timeout", "1", "list"}).status == 0; });
  if (!ok_) error_ = "daemon: " + daemon_->err();
}

TrctlChain::~TrctlChain() {
  // daemon_ is null when the constructor returned early.
  if (daemon_) daemon_->stop(SIGTERM, 3000);
  // The daemon runs inside node 0's namespace, so it goes before the chain does.
  daemon_.reset();
  unlink(("/tmp/zxstraceroute." + std::to_string(vrf_)).c_str());
}

std::vector<std::string> TrctlChain::trctlArgv(std::vector<std::string> args) const {
  args.insert(args.begin(), {TR_BIN_DIR "/trctl", "--vrf", std::to_string(vrf_)});
  return args;
}

// Runs outside the namespaces, unlike traceroute below, which runs in node 0.
ProcResult TrctlChain::trctl(std::vector<std::string> args, int timeoutMs) const {
  return runProcess(trctlArgv(std::move(args)), {}, timeoutMs);
}

ProcResult TrctlChain::traceroute(const std::vector<std::string> &opts, const std::string &dest,
                                  const std::vector<std::string> &tail) const {
  std::vector<std::string> argv = {"traceroute", "-n"};
  argv.insert(argv.end(), opts.begin(), opts.end());
  argv.push_back(dest);
  argv.insert(argv.end(), tail.begin(), tail.end());
  return chain_->node(0).exec(argv, 60000);
}

std::vector<std::string> trctlLines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // A final newline adds no empty line, and empty text gives an empty list, on which back() must
  // not be called.
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::vector<std::string> trctlWords(const std::string &line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

namespace {

// "0.081" and "ms"; an address has three dots.
bool isRtt(const std::string &w) {
  if (w == "ms") return true;
  int dots = 0;
  for (char c : w) {
    if (c == '.')
      dots++;
    else if (!isdigit(static_cast<unsigned char>(c)))
      return false;
  }
  // "0.081" has one dot and is dropped; a TTL such as "3" has none and stays.
  return dots == 1;
}

}  // namespace

std::vector<std::string> trctlShape(const std::string &out) {
  std::vector<std::string> shape;
  for (const std::string &l : trctlLines(out)) {
    if (l.rfind("traceroute to ", 0) == 0 || l.rfind("end: ", 0) == 0 || l.empty()) continue;
    std::string s;
    for (const std::string &w : trctlWords(l)) {
      if (isRtt(w)) continue;
      s += (s.empty() ? "" : " ") + w;
    }
    shape.push_back(s);
  }
  return shape;
}
