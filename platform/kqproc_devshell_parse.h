// Command lines of the debug shell: a function name, then blank-separated arguments, each an
// integer (decimal or 0x hexadecimal, possibly negative) or a text in double quotes, in which a
// backslash escapes a quote or a backslash. A pure function: text in, parsed call out.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int KQPROC_DEVSHELL_MAX_ARGS = 10;
constexpr size_t KQPROC_DEVSHELL_LINE_MAX = 1024;  // bytes of a command line, newline excluded
constexpr size_t KQPROC_DEVSHELL_NAME_MAX = 63;    // characters of a function name

enum kqprocDevshellParseResult {
  KQ_PARSE_OK = 0,
  KQ_PARSE_EMPTY,         // blanks only: nothing to call
  KQ_PARSE_TOO_LONG,      // longer than KQPROC_DEVSHELL_LINE_MAX
  KQ_PARSE_BAD_NAME,      // the first word is not an identifier
  KQ_PARSE_BAD_ARG,       // an argument is neither a number nor a quoted text
  KQ_PARSE_RANGE,         // a number outside -2^31 .. 2^32-1
  KQ_PARSE_UNTERMINATED,  // a text without its closing quote
  KQ_PARSE_BAD_ESCAPE,    // a backslash before anything but a quote or a backslash
  KQ_PARSE_TOO_MANY,      // more than KQPROC_DEVSHELL_MAX_ARGS arguments
};

enum kqprocDevshellArgType : uint8_t { KQ_ARG_NUMBER, KQ_ARG_TEXT };

struct kqprocDevshellArg {
  kqprocDevshellArgType type;
  int64_t num;      // KQ_ARG_NUMBER
  uint16_t offset;  // KQ_ARG_TEXT: start of its NUL-terminated text in kqprocDevshellCall::text
};

struct kqprocDevshellCall {
  char name[KQPROC_DEVSHELL_NAME_MAX + 1];
  uint8_t argc;
  kqprocDevshellArg args[KQPROC_DEVSHELL_MAX_ARGS];
  char text[KQPROC_DEVSHELL_LINE_MAX + 1];  // the texts, unescaped, one after another
  size_t errorColumn;                       // 1-based column of the fault when not OK
};

// Parses len bytes of line (no newline; a trailing carriage return counts as a blank).
kqprocDevshellParseResult kqprocDevshellParse(const char *line, size_t len,
                                              kqprocDevshellCall *call);
// A short description of a parse result, for the error line.
const char *kqprocDevshellParseText(kqprocDevshellParseResult rc);
// The text of argument i of a parsed call (i < argc, type KQ_ARG_TEXT).
inline const char *kqprocDevshellArgText(const kqprocDevshellCall *call, int i) {
  return call->text + call->args[i].offset;
}
