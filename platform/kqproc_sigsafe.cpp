/*
 * Builds a line in a buffer the caller has zeroed and writes it to standard error without heap,
 * stdio or locks, so that signal handlers can use it; text beyond the buffer is cut.
 */
#include "kqproc_sigsafe.h"

#include <unistd.h>

void kqprocSafeAppend(kqprocSafeLine *line, const char *text) {
  while (*text != '\0' && line->len < sizeof line->buf) line->buf[line->len++] = *text++;
}

void kqprocSafeAppendNumber(kqprocSafeLine *line, long value) {
  char digits[24];
  int pos = sizeof digits;
  digits[--pos] = '\0';
  bool negative = value < 0;
  // Negating as unsigned keeps LONG_MIN defined, whose magnitude no long can hold.
  unsigned long v =
      negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    digits[--pos] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && pos > 1);
  if (negative && pos > 0) digits[--pos] = '-';
  kqprocSafeAppend(line, digits + pos);
}

void kqprocSafeFlush(const kqprocSafeLine *line) {
  const char *p = line->buf;
  size_t left = line->len;
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}
