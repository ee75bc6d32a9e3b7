#include "shell_daemon.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "shell_client.h"

namespace {

const std::string kDaemon = std::string(TR_BIN_DIR) + "/tracerouted-scripted";

// Loopback up and no ICMP rate limit in the daemon's own namespace; then the daemon, same pid.
const char *kNetnsScript =
    "ip link set lo up && sysctl -qw net.ipv4.icmp_ratelimit=0 net.ipv4.icmp_ratemask=0 && "
    "exec \"$@\"";

}  // namespace

ShellDaemon::ShellDaemon(int vrf, const std::vector<std::string> &prefix) : vrf_(vrf) {
  std::vector<std::string> argv = {"unshare", "-n", "sh", "-c", kNetnsScript, "sh"};
  argv.insert(argv.end(), prefix.begin(), prefix.end());
  argv.push_back(kDaemon);
  argv.push_back("traceroute-" + std::to_string(vrf));
  child_ = std::make_unique<ChildProcess>(argv, std::vector<std::string>{});
}

ShellDaemon::~ShellDaemon() {
  // The child leads its own process group, which holds every process the self-tests forked.
  if (child_->pid() > 0) kill(-child_->pid(), SIGKILL);
  child_->stop(SIGKILL, 5000);
  unlink(shellPath().c_str());
  char rpcPath[64];
  snprintf(rpcPath, sizeof rpcPath, "/tmp/zxstraceroute.%02d", vrf_);
  unlink(rpcPath);
}

std::string ShellDaemon::shellPath() const {
  return "/tmp/kqproc-devshell." + std::to_string(child_->pid());
}

bool ShellDaemon::ready(int timeoutMs) {
  return waitFor(timeoutMs, [this] {
    struct stat st {};
    if (stat(shellPath().c_str(), &st) != 0) return false;
    return run("dbgTraceRouteShowTable\n", 2000).find("   0     0   FREE") != std::string::npos;
  });
}

std::string ShellDaemon::run(const std::string &lines, int timeoutMs) const {
  return shellRun(child_->pid(), lines, timeoutMs);
}
