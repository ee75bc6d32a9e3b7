// Sends this process's standard error, the log's entries included, to a file for the life of
// the object.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "kqproc.h"
#include "proc_runner.h"

class StderrCapture {
 public:
  StderrCapture() : path_("/tmp/trtest." + std::to_string(getpid()) + ".stderr") {
    fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, STDERR_FILENO);
      close(fd);
    }
  }
  ~StderrCapture() {
    restore();
    unlink(path_.c_str());
  }
  StderrCapture(const StderrCapture &) = delete;
  StderrCapture &operator=(const StderrCapture &) = delete;

  // What was written so far, the log's queued entries included.
  std::string text() const {
    kqproc_log_flush(kFlushMs);
    return readFile(path_);
  }
  void restore() {
    if (saved_ < 0) return;
    kqproc_log_flush(kFlushMs);  // queued entries belong to the capture
    fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }

 private:
  static constexpr int kFlushMs = 5000;
  std::string path_;
  int saved_ = -1;
};
