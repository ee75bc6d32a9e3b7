// JSON writer.
#include "trctl_json.h"

#include <cstdio>

#include "trctl_format.h"

namespace {

// RFC 8259: quote, backslash and the control characters must be escaped.
void quoted(std::string *out, const char *s) {
  out->push_back('"');
  for (const char *p = s; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", c);
      out->append(esc);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
  out->push_back('"');
}

void member(trctlJson *j, const char *key) {
  if (j->needComma) j->out.push_back(',');
  if (key) {
    quoted(&j->out, key);
    j->out.push_back(':');
  }
  j->needComma = true;
}

void open(trctlJson *j, const char *key, char c) {
  member(j, key);
  j->out.push_back(c);
  j->needComma = false;
}

void close(trctlJson *j, char c) {
  j->out.push_back(c);
  j->needComma = true;
}

}  // namespace

void trctlJsonBeginObject(trctlJson *j, const char *key) {
  open(j, key, '{');
}
void trctlJsonEndObject(trctlJson *j) {
  close(j, '}');
}
void trctlJsonBeginArray(trctlJson *j, const char *key) {
  open(j, key, '[');
}
void trctlJsonEndArray(trctlJson *j) {
  close(j, ']');
}

void trctlJsonStr(trctlJson *j, const char *key, const char *value) {
  member(j, key);
  quoted(&j->out, value);
}

void trctlJsonNum(trctlJson *j, const char *key, int64_t value) {
  member(j, key);
  j->out.append(std::to_string(value));
}

void trctlJsonBool(trctlJson *j, const char *key, bool value) {
  member(j, key);
  j->out.append(value ? "true" : "false");
}

void trctlJsonAddr(trctlJson *j, const char *key, uint32_t addr) {
  char text[TRCTL_ADDR_LEN];
  trctlFormatAddr(addr, text, sizeof text);
  trctlJsonStr(j, key, text);
}
