// String helpers of the process support library: each result fits its buffer.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "osapi.h"

int osapiSnprintf(char *buf, uint32_t size, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

char *osapiStrncpy(char *dst, const char *src, uint32_t size) {
  if (size == 0) return dst;
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
  return dst;
}

char *osapiStrncpySafe(char *dst, const char *src, uint32_t n) {
  size_t len = strnlen(src, n);
  memcpy(dst, src, len);
  dst[len] = '\0';
  return dst;
}

char *osapiStrncat(char *dst, const char *src, uint32_t size) {
  size_t have = strnlen(dst, size);
  if (have + 1 >= size) return dst;  // full, or not terminated within the buffer
  osapiStrncpy(dst + have, src, static_cast<uint32_t>(size - have));
  return dst;
}
