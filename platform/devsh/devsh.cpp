// devsh PID [COMMAND ...]: calls a function of a running process through its debug shell. With a
// command it runs that one and exits once it has returned; without, it sends the lines of
// standard input. Everything the process prints for the connection goes to standard output.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kqproc_devshell.h"

namespace {

constexpr int kExitUsage = 64;        // EX_USAGE
constexpr int kExitUnavailable = 69;  // EX_UNAVAILABLE

bool writeAll(int fd, const char *buf, size_t len) {
  while (len > 0) {
    ssize_t n = send(fd, buf, len, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = write(fd, buf, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

int connectShell(long pid) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  kqprocDevshellPath(static_cast<int>(pid), addr.sun_path, sizeof addr.sun_path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    fprintf(stderr, "devsh: cannot connect to %s: %s\n", addr.sun_path, strerror(errno));
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// Copies one read's worth from one descriptor to the other; false at end of input.
bool pump(int from, int to) {
  char buf[4096];
  ssize_t n = read(from, buf, sizeof buf);
  while (n < 0 && errno == EINTR) n = read(from, buf, sizeof buf);
  if (n <= 0) return false;
  return writeAll(to, buf, static_cast<size_t>(n));
}

// Sends standard input (when given) and copies the replies until the process closes.
int converse(int fd, bool readStdin) {
  bool inputOpen = readStdin;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0},
                     {STDIN_FILENO, static_cast<short>(inputOpen ? POLLIN : 0), 0}};
    int n = poll(fds, inputOpen ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 1;
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !pump(fd, STDOUT_FILENO)) return 0;
    if (inputOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
        !pump(STDIN_FILENO, fd)) {
      inputOpen = false;
      shutdown(fd, SHUT_WR);  // no more commands: the shell ends once the last has returned
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: devsh PID [COMMAND [ARGUMENT ...]]\n");
    return kExitUsage;
  }
  char *end = nullptr;
  errno = 0;
  long pid = strtol(argv[1], &end, 10);
  if (errno != 0 || end == argv[1] || *end != '\0' || pid <= 0 || pid > 0x3fffffff) {
    fprintf(stderr, "devsh: not a process id: %s\n", argv[1]);
    return kExitUsage;
  }
  int fd = connectShell(pid);
  if (fd < 0) return kExitUnavailable;
  if (argc > 2) {
    std::string line;
    for (int i = 2; i < argc; i++) {
      if (i > 2) line += ' ';
      line += argv[i];
    }
    line += '\n';
    if (!writeAll(fd, line.data(), line.size())) return kExitUnavailable;
    shutdown(fd, SHUT_WR);
  }
  int rc = converse(fd, argc == 2);
  close(fd);
  return rc;
}
