// Command-line parsing: one pass over argv, options from fixed tables, every value range-checked.
#include "trctl_args.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

// The ranges are the service's own: a value it would refuse is refused here, before any request.
const trctlParamSpec trctlParamSpecs[TRCTL_P_COUNT] = {
    /* TRCTL_P_PROBES  */ {'q', "queries", "probes per hop", "NQUERIES", 1, 10},
    /* TRCTL_P_WAIT    */ {'w', "wait", "probe timeout in seconds", "SECONDS", 1, 60},
    /* TRCTL_P_FIRST   */ {'f', "first", "first TTL", "FIRST_TTL", 1, 255},
    /* TRCTL_P_MAX     */ {'m', "max-hops", "maximum TTL", "MAX_TTL", 1, 255},
    /* TRCTL_P_PORT    */ {'p', "port", "destination port", "PORT", 1, 65535},
    /* TRCTL_P_SIZE    */ {0, "size", "payload size in bytes", "BYTES", 0, 39936},
    /* TRCTL_P_MAXFAIL */ {0, "max-fail", "consecutive failures", "COUNT", 0, 255},
};

namespace {

constexpr uint32_t kVrfMax = 2147483647;  // the daemon reads its VRF id as a signed 32-bit number
constexpr uint32_t kTimeoutMax = 3600;
// One character less than the key length, so that a key part of the longest accepted size still
// leaves room for its terminating NUL.
constexpr size_t kKeyMax = TRCTL_KEY_LEN - 1;

// minArgs and maxArgs count the words after the command name, options excluded. checkCounts
// enforces both, and trctlParseArgs also uses maxArgs to stop storing surplus words.
struct trctlCmdSpec {
  const char *name;
  trctlCmdId id;
  int minArgs;
  int maxArgs;
};

constexpr trctlCmdSpec kCmds[] = {
    {"trace", TRCTL_CMD_TRACE, 1, 1}, {"list", TRCTL_CMD_LIST, 0, 0},
    {"show", TRCTL_CMD_SHOW, 1, 2},   {"hops", TRCTL_CMD_HOPS, 1, 1},
    {"end", TRCTL_CMD_END, 1, 1},     {"free", TRCTL_CMD_FREE, 1, 1},
    {"flush", TRCTL_CMD_FLUSH, 0, 0}, {"mtr", TRCTL_CMD_MTR, 1, 1},
};

// Both commands take a destination, accept the table's options and go through checkTrace; a
// further tracing command has to be added here to get the same treatment.
bool tracing(trctlCmdId id) {
  return id == TRCTL_CMD_TRACE || id == TRCTL_CMD_MTR;
}

void setErr(char *err, size_t len, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void setErr(char *err, size_t len, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(err, len, fmt, ap);
  va_end(ap);
}

// Decimal digits only: no sign, no blanks, no trailing text, nothing above max.
bool parseNumber(const char *s, uint32_t max, uint32_t *out) {
  // The limit of ten characters keeps the 64-bit sum from overflowing, as 9999999999 still fits.
  // It counts leading zeros too, so 00000000001 is refused although its value is 1.
  if (s[0] == '\0' || strlen(s) > 10) return false;
  uint64_t v = 0;
  for (const char *p = s; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
  }
  // The comparison is made in 64 bits, before the narrowing: 4294967297 has ten digits and would
  // otherwise come out as 1.
  if (v > max) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

const trctlCmdSpec *findCmd(const char *name) {
  for (const trctlCmdSpec &c : kCmds)
    if (strcmp(c.name, name) == 0) return &c;
  return nullptr;
}

// The option a token names, without its value: "-q", "-q3", "--queries", "--queries=3".
// Returns the parameter index, or -1 when it is no trace parameter.
int findParam(const char *tok, const char **inlineVal) {
  *inlineVal = nullptr;
  for (int i = 0; i < TRCTL_P_COUNT; i++) {
    const trctlParamSpec &s = trctlParamSpecs[i];
    // A row without a short spelling holds 0 here and must not take part in the comparison, or it
    // would match a token that ends after its dash.
    if (tok[1] != '-' && s.shortName != 0 && tok[1] == s.shortName) {
      if (tok[2] != '\0') *inlineVal = tok + 2;
      return i;
    }
    size_t n = strlen(s.longName);
    // The character after the name has to be the end or '=', so "--portable" does not pass for
    // "--port". In "--first=3" the name has 5 letters, tok[7] is the '=' and the value starts at
    // tok + 8.
    if (tok[1] == '-' && strncmp(tok + 2, s.longName, n) == 0 &&
        (tok[2 + n] == '\0' || tok[2 + n] == '=')) {
      if (tok[2 + n] == '=') *inlineVal = tok + 3 + n;
      return i;
    }
  }
  return -1;
}

// Splits "--name=value" and "-xVALUE" forms of the options without a parameter table row.
bool isOption(const char *tok, const char *shortForm, const char *longForm, const char **inl) {
  *inl = nullptr;
  // Options without a short form pass null and are matched by their long name alone. With "-c" as
  // the short form, "-c5" gives the inline value "5", and a bare "-c" leaves it null so that
  // takeValue reads the next token.
  if (shortForm && strncmp(tok, shortForm, 2) == 0 && tok[1] != '-') {
    if (tok[2] != '\0') *inl = tok + 2;
    return true;
  }
  size_t n = strlen(longForm);
  if (strncmp(tok, longForm, n) != 0) return false;
  if (tok[n] == '\0') return true;
  if (tok[n] != '=') return false;
  *inl = tok + n + 1;
  return true;
}

// The cursor is shared by the loop in trctlParseArgs and the option parsers: a parser that
// consumes a separate value moves i, so that the loop does not read that value again as an
// argument.
struct trctlScan {
  int argc;
  char *const *argv;
  int i;  // token being read
  char *err;
  size_t errLen;
};

// The value of the option at sc->i: inline, or the next token.
const char *takeValue(trctlScan *sc, const char *inlineVal) {
  if (inlineVal) return inlineVal;
  // An option that ends the command line has no value; null tells the caller to report that, and
  // the cursor stays put.
  if (sc->i + 1 >= sc->argc) return nullptr;
  // The next token is taken whatever it looks like. For "-q -5" the value is "-5", which
  // parseNumber then refuses because of its sign.
  sc->i++;
  return sc->argv[sc->i];
}

int parseParam(trctlScan *sc, trctlOptions *o, int p, const char *inl, const char *opt) {
  const trctlParamSpec &s = trctlParamSpecs[p];
  const char *v = takeValue(sc, inl);
  char optName[48];
  // The message names the option in the style that was typed but without its value: "-q99" is
  // reported as "-q", "--queries=99" as "--queries".
  if (s.shortName && opt[1] != '-')
    snprintf(optName, sizeof optName, "-%c", s.shortName);
  else
    snprintf(optName, sizeof optName, "--%s", s.longName);
  if (!v) {
    setErr(sc->err, sc->errLen, "option %s needs a value (%s, %u to %u)", optName, s.meaning, s.min,
           s.max);
    return TRCTL_EXIT_USAGE;
  }
  uint32_t n = 0;
  // parseNumber checks the upper bound only, so the lower one is tested here; n is meaningful only
  // once parseNumber has succeeded.
  if (!parseNumber(v, s.max, &n) || n < s.min) {
    setErr(sc->err, sc->errLen, "%s %s: %s must be %u to %u", optName, v, s.meaning, s.min, s.max);
    return TRCTL_EXIT_USAGE;
  }
  o->paramSet[p] = true;
  // The narrowing loses nothing while every maximum in trctlParamSpecs stays at or below 65535; a
  // larger range would need a wider param array. When an option is repeated, the last value wins.
  o->param[p] = static_cast<uint16_t>(n);
  return 0;
}

int parseSource(trctlScan *sc, trctlOptions *o, const char *inl) {
  const char *v = takeValue(sc, inl);
  in_addr a{};
  // inet_aton also takes short forms, so "10.1" means 10.0.0.1. Host names are not resolved for
  // the source.
  if (!v || inet_aton(v, &a) == 0) {
    setErr(sc->err, sc->errLen, "-s %s: the source must be an IPv4 address",
           v ? v : "needs a value");
    return TRCTL_EXIT_USAGE;
  }
  o->sourceSet = true;
  o->source = ntohl(a.s_addr);
  return 0;
}

// Every maximum passed in must fit an int, as the VRF limit of 2147483647 just does. On failure
// *out keeps its old value.
int parseCounted(trctlScan *sc, const char *inl, const char *opt, uint32_t min, uint32_t max,
                 const char *meaning, int *out) {
  const char *v = takeValue(sc, inl);
  uint32_t n = 0;
  if (!v || !parseNumber(v, max, &n) || n < min) {
    setErr(sc->err, sc->errLen, "%s %s: %s must be %u to %u", opt, v ? v : "needs a value", meaning,
           min, max);
    return TRCTL_EXIT_USAGE;
  }
  *out = static_cast<int>(n);
  return 0;
}

// Options that every command takes. Returns 1 when tok is none of them.
int parseCommonOption(trctlScan *sc, trctlOptions *o, const char *tok) {
  const char *inl = nullptr;
  // Results are 0 for an option taken, 1 for a token that belongs to someone else and
  // TRCTL_EXIT_USAGE for a bad value, so parseOption must test for 1 before it treats a result as
  // final.
  if (strcmp(tok, "--json") == 0) {
    o->json = true;
    return 0;
  }
  if (strcmp(tok, "-h") == 0 || strcmp(tok, "--help") == 0) {
    o->help = true;
    return 0;
  }
  if (isOption(tok, nullptr, "--vrf", &inl))
    return parseCounted(sc, inl, "--vrf", 0, kVrfMax, "the VRF id", &o->vrf);
  if (isOption(tok, nullptr, "--timeout", &inl))
    return parseCounted(sc, inl, "--timeout", 1, kTimeoutMax, "the reply timeout in seconds",
                        &o->timeoutSec);
  return 1;
}

// -c COUNT of trctl mtr.
int parseCount(trctlScan *sc, trctlOptions *o, const char *inl) {
  // The command is still TRCTL_CMD_NONE until its word has been read, so -c has to follow "mtr":
  // "trctl -c 5 mtr" ends here as well.
  if (o->cmd != TRCTL_CMD_MTR) {
    setErr(sc->err, sc->errLen, "'-c' is an option of 'trctl mtr'");
    return TRCTL_EXIT_USAGE;
  }
  int n = 0;
  int rc = parseCounted(sc, inl, "-c", 1, TRCTL_MTR_COUNT_MAX, "the number of rounds", &n);
  // The accepted minimum is 1, so a count of 0 after a successful parse means that -c was not
  // given. When parsing fails n is 0 too, but rc ends the whole parse.
  o->count = static_cast<uint32_t>(n);
  return rc;
}

int parseOption(trctlScan *sc, trctlOptions *o, const char *tok) {
  int rc = parseCommonOption(sc, o, tok);
  if (rc != 1) return rc;
  const char *inl = nullptr;
  if (isOption(tok, "-c", "--count", &inl)) return parseCount(sc, o, inl);
  int p = findParam(tok, &inl);
  bool source = p < 0 && isOption(tok, "-s", "--source", &inl);
  // trctl prints numbers and never resolves responders: -n (traceroute's numeric mode) is
  // accepted so that a traceroute command line works unchanged.
  bool numeric = p < 0 && strcmp(tok, "-n") == 0;
  // This test comes before the one on the command, so a misspelt option of "list" is called
  // unknown rather than an option of another command.
  if (p < 0 && !source && !numeric) {
    setErr(sc->err, sc->errLen, "unknown option '%s' (see 'trctl --help')", tok);
    return TRCTL_EXIT_USAGE;
  }
  if (!tracing(o->cmd)) {
    setErr(sc->err, sc->errLen, "'%s' is an option of 'trctl trace' and 'trctl mtr'", tok);
    return TRCTL_EXIT_USAGE;
  }
  if (o->cmd == TRCTL_CMD_MTR && p == TRCTL_P_PROBES) {
    setErr(sc->err, sc->errLen, "'%s': trctl mtr sends one probe per hop in each round", tok);
    return TRCTL_EXIT_USAGE;
  }
  // -n has no value; returning before the value parsers keeps the destination in "trace -n host"
  // from being swallowed.
  if (numeric) return 0;
  return source ? parseSource(sc, o, inl) : parseParam(sc, o, p, inl, tok);
}

// Only the pointer is stored, so the options remain valid no longer than the argv strings they
// point into.
int parseKeyPart(const char *v, const char *what, const char **out, char *err, size_t len) {
  if (strlen(v) > kKeyMax) {
    setErr(err, len, "%s '%s' is longer than %zu characters", what, v, kKeyMax);
    return TRCTL_EXIT_USAGE;
  }
  *out = v;
  return 0;
}

int parseHandle(trctlOptions *o, const char *v, char *err, size_t len) {
  uint32_t h = 0;
  if (!parseNumber(v, 65535, &h)) {
    setErr(err, len, "handle %s: must be a number from 0 to 65535", v);
    return TRCTL_EXIT_USAGE;
  }
  o->handle = static_cast<uint16_t>(h);
  return 0;
}

int parsePositional(trctlOptions *o, int pos, const char *v, char *err, size_t len) {
  switch (o->cmd) {
    case TRCTL_CMD_TRACE:
    case TRCTL_CMD_MTR: o->dest = v; return 0;
    // show takes a handle or a key; which one is known when the arguments are counted.
    case TRCTL_CMD_SHOW:
      return parseKeyPart(v, pos == 0 ? "owner index" : "test name",
                          pos == 0 ? &o->owner : &o->name, err, len);
    // Only hops, end and free get here, each with one handle. list and flush allow no arguments,
    // so trctlParseArgs never passes one on for them.
    default: return parseHandle(o, v, err, len);
  }
}

// "show 17": the one argument is a handle.
int finishShow(trctlOptions *o, int nPos, char *err, size_t len) {
  // Two arguments are a key and stay as they are. A single one was stored as the owner by
  // parsePositional and is moved to the handle; clearing owner matters, because findSession looks
  // up by handle only when it is null.
  if (nPos != 1) return 0;
  const char *v = o->owner;
  o->owner = nullptr;
  return parseHandle(o, v, err, len);
}

// Checks that need more than one option: the first TTL may not lie above the maximum. Sets
// trctl's own failure limit unless one was given.
int checkTrace(trctlOptions *o, char *err, size_t len) {
  // The limit is marked as set, so from here on it looks just like one given with --max-fail.
  if (!o->paramSet[TRCTL_P_MAXFAIL]) {
    o->paramSet[TRCTL_P_MAXFAIL] = true;
    o->param[TRCTL_P_MAXFAIL] = TRCTL_DEFAULT_MAX_FAIL;
  }
  // Without -m the service's own default applies, so "-f 40" alone is refused against 30, while
  // "-f 40 -m 64" passes.
  uint16_t maxTtl = o->paramSet[TRCTL_P_MAX] ? o->param[TRCTL_P_MAX] : TRCTL_SERVICE_MAX_TTL;
  if (o->paramSet[TRCTL_P_FIRST] && o->param[TRCTL_P_FIRST] > maxTtl) {
    setErr(err, len, "-f %u: the first TTL must not be above the maximum TTL %u",
           o->param[TRCTL_P_FIRST], maxTtl);
    return TRCTL_EXIT_USAGE;
  }
  return 0;
}

int checkCounts(trctlOptions *o, int nPos, const trctlCmdSpec *cmd, char *err, size_t len) {
  const char *name = cmd->name;
  if (nPos < cmd->minArgs) {
    const char *what = tracing(o->cmd)            ? "a destination"
                       : o->cmd == TRCTL_CMD_SHOW ? "a handle, or an owner index and a test name"
                                                  : "a handle";
    setErr(err, len, "%s needs %s (see 'trctl %s --help')", name, what, name);
    return TRCTL_EXIT_USAGE;
  }
  if (nPos > cmd->maxArgs) {
    setErr(err, len, "too many arguments for %s (see 'trctl %s --help')", name, name);
    return TRCTL_EXIT_USAGE;
  }
  if (o->cmd == TRCTL_CMD_SHOW) return finishShow(o, nPos, err, len);
  return tracing(o->cmd) ? checkTrace(o, err, len) : 0;
}

}  // namespace

int trctlParseArgs(int argc, char *const *argv, trctlOptions *o, char *err, size_t errLen) {
  *o = trctlOptions{};
  o->timeoutSec = TRCTL_DEFAULT_TIMEOUT_S;
  err[0] = '\0';
  trctlScan sc{argc, argv, 1, err, errLen};
  const trctlCmdSpec *cmd = nullptr;
  int nPos = 0;
  bool optionsDone = false;
  for (; sc.i < argc; sc.i++) {
    const char *tok = argv[sc.i];
    if (!optionsDone && strcmp(tok, "--") == 0) {
      // From here on a word with a leading dash is read as a command or argument; the "--" itself
      // is not counted.
      optionsDone = true;
    } else if (!optionsDone && tok[0] == '-' && tok[1] != '\0') {
      int rc = parseOption(&sc, o, tok);
      if (rc != 0) return rc;
    } else if (!cmd) {
      cmd = findCmd(tok);
      if (!cmd) {
        setErr(err, errLen, "unknown command '%s' (see 'trctl --help')", tok);
        return TRCTL_EXIT_USAGE;
      }
      o->cmd = cmd->id;
    } else {
      // Surplus words are counted but not parsed, so "list x" reaches checkCounts with nPos 1 and
      // is told of too many arguments instead of a bad handle.
      if (nPos < cmd->maxArgs) {
        int rc = parsePositional(o, nPos, tok, err, errLen);
        if (rc != 0) return rc;
      }
      nPos++;
    }
  }
  // Help skips the argument counts, so "trace --help" needs no destination and a lone "--help" is
  // no missing command. A bad option anywhere on the line has already ended the parse.
  if (o->help) return 0;
  if (!cmd) {
    setErr(err, errLen, "no command given (see 'trctl --help')");
    return TRCTL_EXIT_USAGE;
  }
  return checkCounts(o, nPos, cmd, err, errLen);
}

bool trctlWantsJson(int argc, char *const *argv) {
  // This scans argv on its own because trctlParseArgs stops at the first error: in "trctl --bogus
  // --json" it never reaches --json.
  for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; i++)
    if (strcmp(argv[i], "--json") == 0) return true;
  return false;
}

int trctlResolveDest(const char *dest, uint32_t *addr, char *err, size_t errLen) {
  in_addr a{};
  if (inet_aton(dest, &a) != 0) {
    *addr = ntohl(a.s_addr);
    return 0;
  }
  // Digits and dots that inet_aton refuses are a mistyped address, never a host name (no
  // top-level domain is numeric): refuse them without asking a resolver.
  if (dest[0] == '\0' || strspn(dest, "0123456789.") == strlen(dest)) {
    setErr(err, errLen, "bad destination '%s': not an IPv4 address", dest);
    return 1;
  }
  addrinfo hints{};
  // Restricting the family to IPv4 is what makes the copy of the first result into a sockaddr_in
  // valid. The socket type only keeps the same address from being listed once per type.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo *res = nullptr;
  int rc = getaddrinfo(dest, nullptr, &hints, &res);
  if (rc != 0 || !res) {
    setErr(err, errLen, "bad destination '%s': %s", dest,
           rc != 0 ? gai_strerror(rc) : "no IPv4 address");
    return 1;
  }
  sockaddr_in sin{};
  memcpy(&sin, res->ai_addr, sizeof sin);
  freeaddrinfo(res);
  *addr = ntohl(sin.sin_addr.s_addr);
  return 0;
}
