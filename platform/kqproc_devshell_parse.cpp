// Command-line parser of the debug shell. Every read is bounded by the length given; the texts
// are copied, unescaped, into the call record, which never needs more room than the line itself.
#include "kqproc_devshell_parse.h"

#include <cstring>

namespace {

constexpr int64_t kMinNumber = -2147483648LL;  // the widest parameters are 32 bits wide,
constexpr int64_t kMaxNumber = 4294967295LL;   // signed or unsigned

struct Cursor {
  const char *p;
  size_t len;
  size_t pos;
  bool atEnd() const { return pos >= len; }
  char peek() const { return p[pos]; }
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool isIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isIdentChar(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }

int digitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  return v < base ? v : -1;
}

void skipBlanks(Cursor &c) {
  while (!c.atEnd() && isBlank(c.peek())) c.pos++;
}

bool wordEnds(const Cursor &c) { return c.atEnd() || isBlank(c.peek()); }

kqprocDevshellParseResult parseName(Cursor &c, kqprocDevshellCall *call) {
  size_t start = c.pos;
  if (!isIdentStart(c.peek())) return KQ_PARSE_BAD_NAME;
  while (!c.atEnd() && isIdentChar(c.peek())) c.pos++;
  size_t n = c.pos - start;
  if (!wordEnds(c)) return KQ_PARSE_BAD_NAME;
  if (n > KQPROC_DEVSHELL_NAME_MAX) {
    c.pos = start;
    return KQ_PARSE_BAD_NAME;
  }
  memcpy(call->name, c.p + start, n);
  call->name[n] = '\0';
  return KQ_PARSE_OK;
}

// Magnitudes are bounded as they grow, so no input can overflow the accumulator.
kqprocDevshellParseResult parseNumber(Cursor &c, int64_t *out) {
  bool negative = false;
  if (c.peek() == '-') {
    negative = true;
    c.pos++;
  }
  int base = 10;
  if (c.len - c.pos >= 2 && c.p[c.pos] == '0' && (c.p[c.pos + 1] == 'x' || c.p[c.pos + 1] == 'X')) {
    base = 16;
    c.pos += 2;
  }
  size_t digitsStart = c.pos;
  int64_t limit = negative ? -kMinNumber : kMaxNumber;
  int64_t value = 0;
  bool tooBig = false;
  while (!c.atEnd() && digitValue(c.peek(), base) >= 0) {
    value = value * base + digitValue(c.peek(), base);
    if (value > limit) {
      tooBig = true;
      value = limit;
    }
    c.pos++;
  }
  if (c.pos == digitsStart || !wordEnds(c)) return KQ_PARSE_BAD_ARG;
  if (tooBig) return KQ_PARSE_RANGE;
  *out = negative ? -value : value;
  return KQ_PARSE_OK;
}

kqprocDevshellParseResult parseText(Cursor &c, kqprocDevshellCall *call, size_t *used) {
  c.pos++;  // opening quote
  for (;;) {
    if (c.atEnd()) return KQ_PARSE_UNTERMINATED;
    char ch = c.peek();
    if (ch == '"') break;
    if (ch == '\\') {
      if (c.pos + 1 >= c.len) return KQ_PARSE_UNTERMINATED;
      char next = c.p[c.pos + 1];
      if (next != '"' && next != '\\') return KQ_PARSE_BAD_ESCAPE;
      ch = next;
      c.pos++;
    }
    call->text[(*used)++] = ch;
    c.pos++;
  }
  c.pos++;  // closing quote
  call->text[(*used)++] = '\0';
  return wordEnds(c) ? KQ_PARSE_OK : KQ_PARSE_BAD_ARG;
}

kqprocDevshellParseResult parseArg(Cursor &c, kqprocDevshellCall *call, size_t *used) {
  if (call->argc == KQPROC_DEVSHELL_MAX_ARGS) return KQ_PARSE_TOO_MANY;
  kqprocDevshellArg &arg = call->args[call->argc];
  if (c.peek() == '"') {
    arg.type = KQ_ARG_TEXT;
    arg.num = 0;
    arg.offset = static_cast<uint16_t>(*used);
    kqprocDevshellParseResult rc = parseText(c, call, used);
    if (rc != KQ_PARSE_OK) return rc;
  } else {
    arg.type = KQ_ARG_NUMBER;
    arg.offset = 0;
    kqprocDevshellParseResult rc = parseNumber(c, &arg.num);
    if (rc != KQ_PARSE_OK) return rc;
  }
  call->argc++;
  return KQ_PARSE_OK;
}

}  // namespace

kqprocDevshellParseResult kqprocDevshellParse(const char *line, size_t len,
                                              kqprocDevshellCall *call) {
  memset(call, 0, sizeof *call);
  if (len > KQPROC_DEVSHELL_LINE_MAX) {
    call->errorColumn = KQPROC_DEVSHELL_LINE_MAX + 1;
    return KQ_PARSE_TOO_LONG;
  }
  Cursor c{line, len, 0};
  skipBlanks(c);
  if (c.atEnd()) return KQ_PARSE_EMPTY;
  kqprocDevshellParseResult rc = parseName(c, call);
  size_t used = 0;  // bytes of call->text; each text is shorter than the line it came from
  while (rc == KQ_PARSE_OK) {
    skipBlanks(c);
    if (c.atEnd()) return KQ_PARSE_OK;
    size_t start = c.pos;
    rc = parseArg(c, call, &used);
    if (rc == KQ_PARSE_TOO_MANY || rc == KQ_PARSE_RANGE) c.pos = start;
  }
  call->errorColumn = c.pos + 1;
  call->argc = 0;
  return rc;
}

const char *kqprocDevshellParseText(kqprocDevshellParseResult rc) {
  switch (rc) {
    case KQ_PARSE_OK: return "ok";
    case KQ_PARSE_EMPTY: return "empty line";
    case KQ_PARSE_TOO_LONG: return "line too long";
    case KQ_PARSE_BAD_NAME: return "expected a function name";
    case KQ_PARSE_BAD_ARG: return "expected an integer or a text in double quotes";
    case KQ_PARSE_RANGE: return "integer out of range";
    case KQ_PARSE_UNTERMINATED: return "text without its closing quote";
    case KQ_PARSE_BAD_ESCAPE: return "only \\\" and \\\\ may follow a backslash";
    case KQ_PARSE_TOO_MANY: return "too many arguments";
  }
  return "bad command line";
}
