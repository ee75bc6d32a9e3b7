#include "kqproc_sigsafe.h"

#include <unistd.h>

#include <cstring>

void kqprocSafeWrite(const char *text) {
  size_t left = strlen(text);
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

void kqprocSafeWriteNumber(long value) {
  char digits[24];
  int pos = sizeof digits;
  digits[--pos] = '\0';
  bool negative = value < 0;
  unsigned long v = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    digits[--pos] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && pos > 1);
  if (negative && pos > 0) digits[--pos] = '-';
  kqprocSafeWrite(digits + pos);
}
