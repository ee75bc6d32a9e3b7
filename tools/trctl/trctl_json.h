// A small JSON writer: compact output, strings escaped, commas placed by the writer.
#pragma once
#include <cstdint>
#include <string>

struct trctlJson {
  std::string out;
  bool needComma = false;
};

// key is nullptr for array elements and for the top-level value.
void trctlJsonBeginObject(trctlJson *j, const char *key);
void trctlJsonEndObject(trctlJson *j);
void trctlJsonBeginArray(trctlJson *j, const char *key);
void trctlJsonEndArray(trctlJson *j);
void trctlJsonStr(trctlJson *j, const char *key, const char *value);
void trctlJsonNum(trctlJson *j, const char *key, int64_t value);
void trctlJsonBool(trctlJson *j, const char *key, bool value);
// An IPv4 address (host order) as a dotted string.
void trctlJsonAddr(trctlJson *j, const char *key, uint32_t addr);
