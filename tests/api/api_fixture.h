// Fixture of the session API tests: a fresh table, a log capture and direct record access.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "kqproc_log_capture.h"
#include "traceroute.h"
#include "traceroute_api.h"
#include "traceroute_log.h"

// One captured entry reduced to what the tests assert: severity, source ('U' the API, 'C' the
// engine) and the full text.
struct LogRow {
  int severity;
  char source;
  std::string text;
  bool operator==(const LogRow &) const = default;
};
inline std::ostream &operator<<(std::ostream &os, const LogRow &r) {
  return os << "{" << r.severity << " " << r.source << " \"" << r.text << "\"}";
}
using Logs = std::vector<LogRow>;

// An entry of the API, or of the engine's handle validation, in the common form.
inline LogRow U(int severity, const std::string &msg) { return {severity, 'U', "[VRF \"\"]: " + msg}; }
inline LogRow C(int severity, const std::string &msg) { return {severity, 'C', "[VRF \"\"]: " + msg}; }

// A key string in a buffer of its own, as the RPC layer and the debug shell hand it over.
struct Key {
  std::array<char, 64> buf{};
  bufDesc desc{};
  explicit Key(const char *text) {
    desc.size = 32;
    if (text == nullptr) return;  // a descriptor without data
    strncpy(buf.data(), text, buf.size() - 1);
    desc.data = buf.data();
  }
  std::string str() const { return buf.data(); }
};

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(traceRouteProcessInit(), 1);
    kqprocLogCaptureStart();
  }
  void TearDown() override { kqprocLogCaptureStop(); }

  // Entries logged since the last call; every entry of the service has component 1000.
  static Logs logs() {
    Logs rows;
    for (const kqprocLogEntry &e : kqprocLogCaptureTake()) {
      EXPECT_EQ(e.component, 1000);
      char source = e.file == TRACEROUTE_UTIL_FILE ? 'U' : e.file == TRACEROUTE_CORE_FILE ? 'C' : '?';
      rows.push_back({e.severity, source, e.text});
    }
    return rows;
  }

  static uint16_t alloc(const char *index, const char *name, int32_t mode = 0) {
    Key i(index), n(name);
    uint16_t handle = 0;
    EXPECT_EQ(traceRouteAlloc(&i.desc, &n.desc, mode, &handle), 0) << index << "/" << name;
    return handle;
  }

  // The record of a slot. Tests arrange and read records between API calls, so they take the
  // mutex around each direct access with withLock.
  static traceRouteEntry *slot(uint16_t i) {
    traceRouteEntry *e = nullptr;
    traceRouteGetEntry(i, &e);
    return e;
  }
  template <typename F>
  static void withLock(F f) {
    traceRouteLockGuard guard;
    ASSERT_TRUE(guard.held);
    f();
  }
};
