// Lines read from a pipe: the reading end of a stream under test (this process's or a child's).
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

class PipeLines {
 public:
  explicit PipeLines(int fd) : fd_(fd) {}
  // Reads until count lines have arrived in all, the writer closed, or nothing came for idleMs.
  const std::vector<std::string> &readLines(size_t count, int idleMs = 5000) {
    while (lines_.size() < count && readSome(idleMs)) {
    }
    return lines_;
  }
  // Reads until the writer closed or nothing came for idleMs.
  const std::vector<std::string> &drain(int idleMs) {
    while (readSome(idleMs)) {
    }
    return lines_;
  }
  const std::vector<std::string> &lines() const { return lines_; }

 private:
  bool readSome(int idleMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, idleMs) <= 0) return false;
    char buf[65536];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    partial_.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
      lines_.push_back(partial_.substr(0, nl));
      partial_.erase(0, nl + 1);
    }
    return true;
  }
  int fd_;
  std::string partial_;
  std::vector<std::string> lines_;
};

// Points one of this process's descriptors (1 or 2) at a pipe for the life of the object.
class StreamPipe {
 public:
  StreamPipe(int target, int capacity) : target_(target) {
    fflush(nullptr);
    if (pipe2(fds_, O_CLOEXEC) != 0) return;
    if (capacity > 0) fcntl(fds_[1], F_SETPIPE_SZ, capacity);
    saved_ = dup(target_);
    dup2(fds_[1], target_);
  }
  ~StreamPipe() {
    restore();
    close(fds_[0]);
    close(fds_[1]);
  }
  StreamPipe(const StreamPipe &) = delete;
  StreamPipe &operator=(const StreamPipe &) = delete;
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, target_);
    close(saved_);
    saved_ = -1;
  }
  PipeLines reader() const { return PipeLines(fds_[0]); }

 private:
  int target_;
  int fds_[2] = {-1, -1};
  int saved_ = -1;
};
