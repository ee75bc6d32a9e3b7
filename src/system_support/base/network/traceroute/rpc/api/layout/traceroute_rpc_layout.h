// Function numbers and argument layouts of the traceroute RPC groups (3 and 7), the probe record
// and the key sizes: the one description the server's function records and the clients' requests
// are both built from.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "genrpc_msg.h"
#include "genrpc_srv.h"

// Group 7 has no server path of its own: its table sits beside group 3 on the traceroute
// server instance, and a client names the group per call.
constexpr int32_t GENRPC_GRP_TRACEROUTE_EXT = 7;

constexpr uint32_t TR_RPC_KEY_LEN = 32;       // owner index and test name, NUL included
constexpr uint32_t TR_RPC_VRF_NAME_LEN = 65;  // VRF name, NUL included

// Function numbers (funcId) of group 3. Argument 0 of each is its 32-bit result code (0 ok,
// 1 failed); the layouts below list the arguments after it.
enum traceRouteRpcFunc : int32_t {
  TR_RPC_ALLOC = 1,
  TR_RPC_FREE = 2,
  TR_RPC_SESSION_END = 3,
  TR_RPC_RESULT_GET = 4,
  TR_RPC_HANDLE_GET = 5,
  TR_RPC_DEST_ADDR_SET = 6,
  TR_RPC_DEST_ADDR_GET = 7,
  TR_RPC_VR_ID_SET = 8,
  TR_RPC_PROBE_PER_HOP_SET = 9,
  TR_RPC_PROBE_INTERVAL_SET = 10,
  TR_RPC_PROBE_SIZE_SET = 11,
  TR_RPC_PROBE_SIZE_GET = 12,
  TR_RPC_DEST_PORT_SET = 13,
  TR_RPC_MAX_TTL_SET = 14,
  TR_RPC_MAX_TTL_GET = 15,
  TR_RPC_INIT_TTL_SET = 16,
  TR_RPC_MAX_FAIL_SET = 17,
  TR_RPC_SOURCE_ADDR_SET = 18,
  TR_RPC_DONT_FRAG_SET = 19,
  TR_RPC_START = 20,  // synchronous sessions: replies when the trace is done
  TR_RPC_GET_FIRST = 21,
  TR_RPC_GET_NEXT = 22,
  TR_RPC_SESSION_HANDLE_GET_NEXT = 23,
  TR_RPC_HOP_GET_FIRST = 24,
  TR_RPC_HOP_GET_NEXT = 25,  // hopIndex 0xFFFF starts the walk
  TR_RPC_HOP_GET = 26,
  TR_RPC_HOP_GET_ENTRY = 27,
  TR_RPC_QUERY = 28,
  TR_RPC_MAX_SESSIONS_GET = 29,
  TR_RPC_FLUSH_DONE = 30,
};
constexpr int32_t TR_RPC_FUNC_COUNT = 30;

// Function numbers of group 7; slots 0 and 4..31 are empty.
enum traceRouteExtFunc : int32_t {
  TR_EXT_PROBE_HISTORY_GET = 1,
  TR_EXT_COMPLETION_GET = 2,
  TR_EXT_VRF_GET = 3,
};
constexpr int32_t TR_EXT_FUNC_COUNT = 3;

// ---- The probe record of group 7's history read: 32 bytes, host byte order ----

constexpr uint8_t TR_PROBE_F_DONE = 0x01;   // the probe has ended
constexpr uint8_t TR_PROBE_F_REPLY = 0x02;  // ended by a matched reply
constexpr uint32_t TR_PROBE_HISTORY_LEN = 256;  // records kept per session (ring)

struct traceRouteProbeRecord {
  uint32_t seq;        // 1, 2, ... per session; continues across a restart; reset at allocation
  uint16_t hopIndex;   // currHopCount when sent (0 at initTtl), as the callback's hop index
  uint16_t ttl;        // TTL the probe was sent with
  uint16_t probe;      // probe number in its hop (currProbeCount, from 1)
  uint8_t flags;       // TR_PROBE_F_*
  uint8_t icmpType;    // with TR_PROBE_F_REPLY: ICMP type as received (11 or 3), else 0
  uint8_t icmpCode;    // with TR_PROBE_F_REPLY: ICMP code as received, else 0
  char code;           // response code character as stored in the hop; 0 while open
  uint16_t mtu;        // next-hop MTU of a fragmentation-needed reply, else 0
  uint32_t responder;  // sender of the matched reply, host order; 0 without one
  uint32_t rttUs;      // round-trip time in microseconds; 0 for a timeout or while open
  int32_t sendErrno;   // errno of a failed send, 0 when sent
  uint32_t reserved;   // 0
};
constexpr uint32_t TR_PROBE_RECORD_LEN = 32;
static_assert(sizeof(traceRouteProbeRecord) == TR_PROBE_RECORD_LEN, "probe record is 32 bytes");
static_assert(offsetof(traceRouteProbeRecord, hopIndex) == 4 &&
              offsetof(traceRouteProbeRecord, ttl) == 6 &&
              offsetof(traceRouteProbeRecord, probe) == 8 &&
              offsetof(traceRouteProbeRecord, flags) == 10 &&
              offsetof(traceRouteProbeRecord, icmpType) == 11 &&
              offsetof(traceRouteProbeRecord, icmpCode) == 12 &&
              offsetof(traceRouteProbeRecord, code) == 13 &&
              offsetof(traceRouteProbeRecord, mtu) == 14 &&
              offsetof(traceRouteProbeRecord, responder) == 16 &&
              offsetof(traceRouteProbeRecord, rttUs) == 20 &&
              offsetof(traceRouteProbeRecord, sendErrno) == 24 &&
              offsetof(traceRouteProbeRecord, reserved) == 28,
              "probe record offsets");

// ---- Argument layouts ----

enum trArgDir : uint8_t {
  TR_ARG_IN = 0,     // sent by the client, read by the handler
  TR_ARG_OUT = 1,    // written by the handler (sent as zero)
  TR_ARG_INOUT = 2,  // sent, and written back
};

// One argument of a function: its wire kind and direction, whether it may be sent without data,
// and for a buffer the room a client sends.
struct trArg {
  std::string_view name;
  int16_t kind = GENRPC_KIND_NONE;
  trArgDir dir = TR_ARG_IN;
  bool absentOk = false;
  bool raw = false;   // a buffer of bytes, not NUL-terminated text
  uint32_t room = 0;  // buffer: data bytes a client sends by default
};

constexpr trArg trIn16(std::string_view n) { return {n, GENRPC_KIND_U16, TR_ARG_IN}; }
constexpr trArg trIn32(std::string_view n) { return {n, GENRPC_KIND_U32, TR_ARG_IN}; }
constexpr trArg trOut16(std::string_view n) { return {n, GENRPC_KIND_U16, TR_ARG_OUT}; }
constexpr trArg trOut32(std::string_view n) { return {n, GENRPC_KIND_U32, TR_ARG_OUT}; }
constexpr trArg trInOut16(std::string_view n) { return {n, GENRPC_KIND_U16, TR_ARG_INOUT}; }
constexpr trArg trText(std::string_view n, trArgDir d, uint32_t room) {
  return {n, GENRPC_KIND_BUF, d, false, false, room};
}
// A key text that may be sent without data (the lookup refuses it then).
constexpr trArg trKeyMayBeAbsent(std::string_view n) {
  return {n, GENRPC_KIND_BUF, TR_ARG_IN, true, false, TR_RPC_KEY_LEN};
}
constexpr trArg trBytesOut(std::string_view n, uint32_t room) {
  return {n, GENRPC_KIND_BUF, TR_ARG_OUT, false, true, room};
}

// Request view: arguments 3..15 of functions 4, 21 and 22 (all written by the handler, but the
// handle of function 22 is read first).
constexpr std::array<trArg, 13> TR_REQ_VIEW = {
    trOut16("handle"),      trOut32("operStatus"),    trOut16("vrId"),     trOut32("ipDa"),
    trOut16("probeSize"),   trOut16("probePerHop"),   trOut16("probeInterval"),
    trOut32("dontFrag"),    trOut16("port"),          trOut16("maxTtl"),   trOut16("initTtl"),
    trOut16("maxFail"),     trOut32("srcAddr")};
// Hop view: arguments 3..9 of functions 24 to 27 (times in microseconds).
constexpr std::array<trArg, 7> TR_HOP_VIEW = {
    trOut16("ttl"),    trOut32("addr"),      trOut32("minRtt"),    trOut32("maxRtt"),
    trOut32("avgRtt"), trOut16("probeSent"), trOut16("probeRecvd")};
constexpr int32_t TR_VIEW_AT = 3;  // both views start at argument 3

// Index of a field in a view; a name not in the view is a compile error.
template <size_t N>
consteval int32_t trViewField(const std::array<trArg, N> &view, std::string_view name) {
  for (size_t i = 0; i < N; i++) {
    if (view[i].name == name) return static_cast<int32_t>(i);
  }
  throw "no such field in the view";
}

// The layout of one function: argument 0 (the result) and the arguments after it.
struct trFuncLayout {
  int32_t group = 0;
  int32_t func = 0;
  int32_t numArgs = 1;  // argument 0 included
  std::array<trArg, GENRPC_MAX_ARGS> args{};
  int32_t bufMinLen = 0;  // least data bytes of every present buffer argument

  constexpr trFuncLayout arg(trArg a) const {
    trFuncLayout f = *this;
    f.args[static_cast<size_t>(f.numArgs++)] = a;
    return f;
  }
  template <size_t N>
  constexpr trFuncLayout view(const std::array<trArg, N> &v) const {
    trFuncLayout f = *this;
    for (const trArg &a : v) f = f.arg(a);
    return f;
  }
  // Turns an argument into an in/out one (a walk's position).
  constexpr trFuncLayout inOut(int32_t i) const {
    trFuncLayout f = *this;
    f.args[static_cast<size_t>(i)].dir = TR_ARG_INOUT;
    return f;
  }
  constexpr trFuncLayout minBuf(int32_t n) const {
    trFuncLayout f = *this;
    f.bufMinLen = n;
    return f;
  }
  // Bit i set: argument i may be absent.
  constexpr uint32_t absentOk() const {
    uint32_t bits = 0;
    for (int32_t i = 1; i < numArgs; i++) bits |= args[static_cast<size_t>(i)].absentOk ? 1u << i : 0;
    return bits;
  }
};

constexpr trFuncLayout trFunc(int32_t group, int32_t func) {
  trFuncLayout f;
  f.group = group;
  f.func = func;
  f.args[0] = trOut32("result");
  return f;
}
constexpr trFuncLayout trFn3(int32_t func) { return trFunc(GENRPC_GRP_TRACEROUTE, func); }
constexpr trFuncLayout trFn7(int32_t func) { return trFunc(GENRPC_GRP_TRACEROUTE_EXT, func); }

// Index of a named argument; a name the function lacks is a compile error.
consteval int32_t trArgAt(const trFuncLayout &f, std::string_view name) {
  for (int32_t i = 0; i < f.numArgs; i++) {
    if (f.args[static_cast<size_t>(i)].name == name) return i;
  }
  throw "no such argument";
}

// A handle and one 16-bit (or 32-bit) value: the setters and the simple getters.
constexpr trFuncLayout trSet16(int32_t func, std::string_view n) {
  return trFn3(func).arg(trIn16("handle")).arg(trIn16(n));
}
constexpr trFuncLayout trSet32(int32_t func, std::string_view n) {
  return trFn3(func).arg(trIn16("handle")).arg(trIn32(n));
}
constexpr trFuncLayout trHandleOnly(int32_t func) { return trFn3(func).arg(trIn16("handle")); }

// ---- Group 3 ----

inline constexpr trFuncLayout TR_L_ALLOC =
    trFn3(TR_RPC_ALLOC).arg(trKeyMayBeAbsent("index")).arg(trKeyMayBeAbsent("name"))
        .arg(trIn32("mode")).arg(trOut16("handle"));
inline constexpr trFuncLayout TR_L_FREE = trHandleOnly(TR_RPC_FREE);
inline constexpr trFuncLayout TR_L_SESSION_END = trHandleOnly(TR_RPC_SESSION_END);
inline constexpr trFuncLayout TR_L_RESULT_GET =
    trFn3(TR_RPC_RESULT_GET).arg(trKeyMayBeAbsent("index")).arg(trKeyMayBeAbsent("name"))
        .view(TR_REQ_VIEW);
inline constexpr trFuncLayout TR_L_HANDLE_GET =
    trFn3(TR_RPC_HANDLE_GET).arg(trKeyMayBeAbsent("index")).arg(trKeyMayBeAbsent("name"))
        .arg(trOut16("handle"));
inline constexpr trFuncLayout TR_L_DEST_ADDR_SET = trSet32(TR_RPC_DEST_ADDR_SET, "ipDa");
inline constexpr trFuncLayout TR_L_DEST_ADDR_GET =
    trHandleOnly(TR_RPC_DEST_ADDR_GET).arg(trOut32("ipDa"));
inline constexpr trFuncLayout TR_L_VR_ID_SET = trSet16(TR_RPC_VR_ID_SET, "vrId");
inline constexpr trFuncLayout TR_L_PROBE_PER_HOP_SET =
    trSet16(TR_RPC_PROBE_PER_HOP_SET, "probePerHop");
inline constexpr trFuncLayout TR_L_PROBE_INTERVAL_SET =
    trSet16(TR_RPC_PROBE_INTERVAL_SET, "probeInterval");  // seconds
inline constexpr trFuncLayout TR_L_PROBE_SIZE_SET = trSet16(TR_RPC_PROBE_SIZE_SET, "probeSize");
inline constexpr trFuncLayout TR_L_PROBE_SIZE_GET =
    trHandleOnly(TR_RPC_PROBE_SIZE_GET).arg(trOut16("probeSize"));
inline constexpr trFuncLayout TR_L_DEST_PORT_SET = trSet16(TR_RPC_DEST_PORT_SET, "port");
inline constexpr trFuncLayout TR_L_MAX_TTL_SET = trSet16(TR_RPC_MAX_TTL_SET, "maxTtl");
inline constexpr trFuncLayout TR_L_MAX_TTL_GET =
    trHandleOnly(TR_RPC_MAX_TTL_GET).arg(trOut16("maxTtl"));
inline constexpr trFuncLayout TR_L_INIT_TTL_SET = trSet16(TR_RPC_INIT_TTL_SET, "initTtl");
inline constexpr trFuncLayout TR_L_MAX_FAIL_SET = trSet16(TR_RPC_MAX_FAIL_SET, "maxFail");
inline constexpr trFuncLayout TR_L_SOURCE_ADDR_SET = trSet32(TR_RPC_SOURCE_ADDR_SET, "srcAddr");
inline constexpr trFuncLayout TR_L_DONT_FRAG_SET = trSet32(TR_RPC_DONT_FRAG_SET, "dontFrag");
inline constexpr trFuncLayout TR_L_START = trHandleOnly(TR_RPC_START);
// A walk writes a whole key back into its key buffers: they must hold TR_RPC_KEY_LEN bytes.
inline constexpr trFuncLayout TR_L_GET_FIRST =
    trFn3(TR_RPC_GET_FIRST).arg(trText("index", TR_ARG_OUT, TR_RPC_KEY_LEN))
        .arg(trText("name", TR_ARG_OUT, TR_RPC_KEY_LEN)).view(TR_REQ_VIEW).minBuf(TR_RPC_KEY_LEN);
inline constexpr trFuncLayout TR_L_GET_NEXT =
    trFn3(TR_RPC_GET_NEXT).arg(trText("index", TR_ARG_INOUT, TR_RPC_KEY_LEN))
        .arg(trText("name", TR_ARG_INOUT, TR_RPC_KEY_LEN)).view(TR_REQ_VIEW).inOut(TR_VIEW_AT)
        .minBuf(TR_RPC_KEY_LEN);
inline constexpr trFuncLayout TR_L_SESSION_HANDLE_GET_NEXT =
    trFn3(TR_RPC_SESSION_HANDLE_GET_NEXT).arg(trText("index", TR_ARG_INOUT, TR_RPC_KEY_LEN))
        .arg(trText("name", TR_ARG_INOUT, TR_RPC_KEY_LEN)).arg(trInOut16("handle"))
        .minBuf(TR_RPC_KEY_LEN);
inline constexpr trFuncLayout TR_L_HOP_GET_FIRST =
    trHandleOnly(TR_RPC_HOP_GET_FIRST).arg(trOut16("hopIndex")).view(TR_HOP_VIEW);
inline constexpr trFuncLayout TR_L_HOP_GET_NEXT =
    trHandleOnly(TR_RPC_HOP_GET_NEXT).arg(trInOut16("hopIndex")).view(TR_HOP_VIEW);
inline constexpr trFuncLayout TR_L_HOP_GET =
    trHandleOnly(TR_RPC_HOP_GET).arg(trIn16("hopIndex")).view(TR_HOP_VIEW);
inline constexpr trFuncLayout TR_L_HOP_GET_ENTRY =
    trHandleOnly(TR_RPC_HOP_GET_ENTRY).arg(trIn16("hopIndex")).view(TR_HOP_VIEW)
        .arg(trOut16("status")).arg(trOut16("reserved")).arg(trOut16("code"));
inline constexpr trFuncLayout TR_L_QUERY =
    trHandleOnly(TR_RPC_QUERY).arg(trOut32("operStatus")).arg(trOut16("currTtl"))
        .arg(trOut16("currHopCount")).arg(trOut16("currProbeCount")).arg(trOut16("testAttempt"))
        .arg(trOut16("testSuccess"));
inline constexpr trFuncLayout TR_L_MAX_SESSIONS_GET =
    trFn3(TR_RPC_MAX_SESSIONS_GET).arg(trOut32("count"));
inline constexpr trFuncLayout TR_L_FLUSH_DONE = trFn3(TR_RPC_FLUSH_DONE);

// ---- Group 7 ----

// Reads probe records from fromSeq on; the records buffer holds n * 32 bytes (at least one).
inline constexpr trFuncLayout TR_L_PROBE_HISTORY_GET =
    trFn7(TR_EXT_PROBE_HISTORY_GET).arg(trIn16("handle")).arg(trIn32("fromSeq"))
        .arg(trBytesOut("records", TR_PROBE_RECORD_LEN)).arg(trOut32("count"))
        .arg(trOut32("lastOpen")).arg(trOut32("nextSeq")).arg(trOut32("lost"))
        .minBuf(TR_PROBE_RECORD_LEN);
// The session's state as the engine holds it and the errno of its last failed start (signed).
inline constexpr trFuncLayout TR_L_COMPLETION_GET =
    trFn7(TR_EXT_COMPLETION_GET).arg(trIn16("handle")).arg(trOut32("state"))
        .arg(trOut32("startErrno"));
inline constexpr trFuncLayout TR_L_VRF_GET =
    trFn7(TR_EXT_VRF_GET).arg(trOut32("vrfId"))
        .arg(trText("vrfName", TR_ARG_OUT, TR_RPC_VRF_NAME_LEN)).minBuf(TR_RPC_VRF_NAME_LEN);

// ---- The tables: slot n holds function n, null for an empty slot ----

inline constexpr std::array<const trFuncLayout *, GENRPC_FTABLE_SIZE> TR_RPC_LAYOUTS = {
    nullptr,
    &TR_L_ALLOC,                    // 1
    &TR_L_FREE,                     // 2
    &TR_L_SESSION_END,              // 3
    &TR_L_RESULT_GET,               // 4
    &TR_L_HANDLE_GET,               // 5
    &TR_L_DEST_ADDR_SET,            // 6
    &TR_L_DEST_ADDR_GET,            // 7
    &TR_L_VR_ID_SET,                // 8
    &TR_L_PROBE_PER_HOP_SET,        // 9
    &TR_L_PROBE_INTERVAL_SET,       // 10
    &TR_L_PROBE_SIZE_SET,           // 11
    &TR_L_PROBE_SIZE_GET,           // 12
    &TR_L_DEST_PORT_SET,            // 13
    &TR_L_MAX_TTL_SET,              // 14
    &TR_L_MAX_TTL_GET,              // 15
    &TR_L_INIT_TTL_SET,             // 16
    &TR_L_MAX_FAIL_SET,             // 17
    &TR_L_SOURCE_ADDR_SET,          // 18
    &TR_L_DONT_FRAG_SET,            // 19
    &TR_L_START,                    // 20
    &TR_L_GET_FIRST,                // 21
    &TR_L_GET_NEXT,                 // 22
    &TR_L_SESSION_HANDLE_GET_NEXT,  // 23
    &TR_L_HOP_GET_FIRST,            // 24
    &TR_L_HOP_GET_NEXT,             // 25
    &TR_L_HOP_GET,                  // 26
    &TR_L_HOP_GET_ENTRY,            // 27
    &TR_L_QUERY,                    // 28
    &TR_L_MAX_SESSIONS_GET,         // 29
    &TR_L_FLUSH_DONE,               // 30
    nullptr,
};

inline constexpr std::array<const trFuncLayout *, GENRPC_FTABLE_SIZE> TR_EXT_LAYOUTS = {
    nullptr,
    &TR_L_PROBE_HISTORY_GET,  // 1
    &TR_L_COMPLETION_GET,     // 2
    &TR_L_VRF_GET,            // 3
};

// Slots 1..count hold their own functions of their own group; the others are null as written
// above. (Only the filled slots are looked at: a sanitizer build does not let a constant
// expression compare an object's address with null.)
template <size_t N>
consteval bool trLayoutSlotsMatch(const std::array<const trFuncLayout *, N> &t, int32_t group,
                                  int32_t count) {
  for (int32_t n = 1; n <= count; n++) {
    const trFuncLayout *f = t[static_cast<size_t>(n)];
    if (f->group != group || f->func != n) return false;
  }
  return true;
}
static_assert(trLayoutSlotsMatch(TR_RPC_LAYOUTS, GENRPC_GRP_TRACEROUTE, TR_RPC_FUNC_COUNT) &&
                  TR_RPC_FUNC_COUNT == GENRPC_FTABLE_SIZE - 2,
              "group 3: slot n holds function n, slots 0 and 31 are empty");
static_assert(trLayoutSlotsMatch(TR_EXT_LAYOUTS, GENRPC_GRP_TRACEROUTE_EXT, TR_EXT_FUNC_COUNT),
              "group 7: slots 1..3 hold functions 1..3");

// The views sit where the handlers look for them.
template <size_t N>
consteval bool trViewAt(const trFuncLayout &f, int32_t at, const std::array<trArg, N> &v) {
  for (size_t i = 0; i < N; i++) {
    if (f.args[static_cast<size_t>(at) + i].kind != v[i].kind) return false;
  }
  return true;
}
static_assert(trViewAt(TR_L_RESULT_GET, TR_VIEW_AT, TR_REQ_VIEW) &&
              trViewAt(TR_L_GET_FIRST, TR_VIEW_AT, TR_REQ_VIEW) &&
              trViewAt(TR_L_GET_NEXT, TR_VIEW_AT, TR_REQ_VIEW));
static_assert(trViewAt(TR_L_HOP_GET_FIRST, TR_VIEW_AT, TR_HOP_VIEW) &&
              trViewAt(TR_L_HOP_GET_NEXT, TR_VIEW_AT, TR_HOP_VIEW) &&
              trViewAt(TR_L_HOP_GET, TR_VIEW_AT, TR_HOP_VIEW) &&
              trViewAt(TR_L_HOP_GET_ENTRY, TR_VIEW_AT, TR_HOP_VIEW));
static_assert(TR_L_ALLOC.numArgs == 5 && TR_L_RESULT_GET.numArgs == 16 &&
                  TR_L_HOP_GET_ENTRY.numArgs == 13 && TR_L_QUERY.numArgs == 8 &&
                  TR_L_FLUSH_DONE.numArgs == 1 && TR_L_PROBE_HISTORY_GET.numArgs == 8,
              "argument counts");
