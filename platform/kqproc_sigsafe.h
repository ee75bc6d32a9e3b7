// Writing to standard error from signal handlers: write(2) only, no stdio, no allocation. A line
// is built on the stack and written at once, so that processes sharing stderr (a crashing
// daemon and its forked children) do not interleave within it.
#pragma once
#include <cstddef>

struct kqprocSafeLine {
  char buf[256];
  size_t len;
};

void kqprocSafeAppend(kqprocSafeLine *line, const char *text);  // cut when full
void kqprocSafeAppendNumber(kqprocSafeLine *line, long value);  // decimal
void kqprocSafeFlush(const kqprocSafeLine *line);               // one write
