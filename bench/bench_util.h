// Small helpers of the benchmark drivers: a monotonic clock in milliseconds, address parsing.
#pragma once
#include <arpa/inet.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

inline double benchWallMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Host-order IPv4 address of a dotted text; exits with status 2 on anything else.
inline uint32_t benchParseAddr(const char *text) {
  in_addr a{};
  if (inet_pton(AF_INET, text, &a) != 1) {
    fprintf(stderr, "not an IPv4 address: %s\n", text);
    exit(2);
  }
  return ntohl(a.s_addr);
}
