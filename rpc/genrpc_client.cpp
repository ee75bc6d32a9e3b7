// Client end of the local RPC protocol.
#include "genrpc_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr uint32_t kMaxUserArgs = GENRPC_MAX_ARGS - 1;  // argument 0 is the return value

uint32_t ld32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

void st32(uint8_t *p, uint32_t v) { memcpy(p, &v, sizeof v); }

int64_t nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

uint32_t dataLen(const genrpcArg &a) {
  if (a.absent) return 0;
  if (a.kind == GENRPC_KIND_BUF) return a.room;
  return a.kind == GENRPC_KIND_U16 ? 2 : 4;
}

uint32_t align4(uint32_t n) { return (n + 3u) & ~3u; }

genrpcOutcome fail(genrpcClntErr err, int sysErrno = 0) {
  genrpcOutcome o;
  o.err = err;
  o.sysErrno = sysErrno;
  return o;
}

// Writes an argument's record into a zeroed place of its laid-out size (a text's room holds
// the text and its NUL).
void argEncode(uint8_t *rec, const genrpcArg &a) {
  if (a.absent) {
    st32(rec, static_cast<uint32_t>(GENRPC_ARG_ABSENT));
    return;
  }
  st32(rec, dataLen(a));
  if (a.kind == GENRPC_KIND_BUF && a.binary) {
    if (!a.data.empty()) memcpy(rec + GENRPC_ARG_HDR_LEN, a.data.data(), a.data.size());
  } else if (a.kind == GENRPC_KIND_BUF) {
    memcpy(rec + GENRPC_ARG_HDR_LEN, a.text.c_str(), a.text.size() + 1);
  } else if (a.kind == GENRPC_KIND_U16) {
    uint16_t v = static_cast<uint16_t>(a.value);
    memcpy(rec + GENRPC_ARG_HDR_LEN, &v, sizeof v);
  } else {
    st32(rec + GENRPC_ARG_HDR_LEN, a.value);
  }
}

// Decodes argument i (1..) of the reply into a; false when its record does not match.
bool argDecode(const uint8_t *reply, uint64_t rec, uint32_t areaEnd, genrpcArg &a) {
  if (rec + GENRPC_ARG_HDR_LEN + dataLen(a) > areaEnd) return false;
  int32_t len = static_cast<int32_t>(ld32(reply + rec));
  a.replyLen = len;
  if (a.absent) return true;
  const uint8_t *data = reply + rec + GENRPC_ARG_HDR_LEN;
  if (a.kind == GENRPC_KIND_BUF) {
    if (len < 0 || static_cast<uint32_t>(len) > a.room) return false;
    if (a.binary) {
      a.data.assign(data, data + len);
      return true;
    }
    a.text.assign(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), len));
    return true;
  }
  if (static_cast<uint32_t>(len) != dataLen(a)) return false;
  if (a.kind == GENRPC_KIND_U16) {
    uint16_t v;
    memcpy(&v, data, sizeof v);
    a.value = v;
  } else {
    a.value = ld32(data);
  }
  return true;
}

}  // namespace

genrpcArg genrpcArg::u32(uint32_t v) {
  genrpcArg a;
  a.kind = GENRPC_KIND_U32;
  a.value = v;
  return a;
}

genrpcArg genrpcArg::u16(uint16_t v) {
  genrpcArg a;
  a.kind = GENRPC_KIND_U16;
  a.value = v;
  return a;
}

genrpcArg genrpcArg::buf(std::string_view text, uint32_t room) {
  genrpcArg a;
  a.kind = GENRPC_KIND_BUF;
  a.text = std::string(text);
  a.room = room;
  return a;
}

genrpcArg genrpcArg::bin(uint32_t room, std::vector<uint8_t> bytes) {
  genrpcArg a;
  a.kind = GENRPC_KIND_BUF;
  a.binary = true;
  a.data = std::move(bytes);
  a.room = room;
  return a;
}

genrpcArg genrpcArg::none(int16_t kind) {
  genrpcArg a;
  a.kind = kind;
  a.absent = true;
  return a;
}

const char *genrpcClntErrText(genrpcClntErr err) {
  switch (err) {
    case GENRPC_CLNT_OK: return "ok";
    case GENRPC_CLNT_NO_SERVER: return "no server";
    case GENRPC_CLNT_SOCKET: return "socket error";
    case GENRPC_CLNT_TIMEOUT: return "timeout";
    case GENRPC_CLNT_BAD_REPLY: return "bad reply";
    case GENRPC_CLNT_STATUS: return "server refused the request";
    case GENRPC_CLNT_BAD_REQUEST: return "bad request";
    case GENRPC_CLNT_UNTRUSTED: return "untrusted server path";
  }
  return "unknown error";
}

const char *genrpcStatusText(int32_t status) {
  switch (status) {
    case GENRPC_STATUS_OK: return "ok";
    case GENRPC_STATUS_BAD_MSG: return "bad CRC, length or argument count";
    case GENRPC_STATUS_TOO_LONG: return "message too long";
    case GENRPC_STATUS_TOO_SHORT: return "message too short";
    case GENRPC_STATUS_NO_GROUP: return "no function table for the group";
    case GENRPC_STATUS_NO_FUNC: return "no such function";
    case GENRPC_STATUS_BAD_ARGS: return "arguments do not fit the function";
  }
  return "unknown status";
}

std::string genrpcOutcomeText(const genrpcOutcome &o, const char *serverPath) {
  char text[256];
  switch (o.err) {
    case GENRPC_CLNT_NO_SERVER:
      snprintf(text, sizeof text, "no server at %s (%s)", serverPath, strerror(o.sysErrno));
      break;
    case GENRPC_CLNT_SOCKET:
      snprintf(text, sizeof text, "socket error (%s)", strerror(o.sysErrno));
      break;
    case GENRPC_CLNT_UNTRUSTED:
      snprintf(text, sizeof text, "refused server path %s: %s", serverPath,
               o.sysErrno == ENOTSOCK ? "not a socket"
                                      : "owned by neither root nor the service user");
      break;
    case GENRPC_CLNT_STATUS:
      snprintf(text, sizeof text, "server refused the request: status %d (%s)", o.status,
               genrpcStatusText(o.status));
      break;
    default:
      snprintf(text, sizeof text, "%s", genrpcClntErrText(o.err));
      break;
  }
  return text;
}

genrpcClntErr genrpcRequestBuild(std::vector<uint8_t> &out, int32_t groupId, int32_t funcId,
                                 uint32_t seq, const std::vector<genrpcArg> &args) {
  if (args.size() > kMaxUserArgs) return GENRPC_CLNT_BAD_REQUEST;
  genrpcMsgHdr h{};
  h.groupId = groupId;
  h.funcId = funcId;
  h.reserved1[0] = seq;
  h.argCount = static_cast<uint32_t>(args.size() + 1);
  uint32_t area = GENRPC_ARG_HDR_LEN + 4;  // argument 0: the 4-byte result
  for (size_t i = 0; i < args.size(); i++) {
    const genrpcArg &a = args[i];
    if (a.kind == GENRPC_KIND_BUF && !a.absent &&
        (a.binary ? a.data.size() > a.room : a.text.size() >= a.room)) {
      return GENRPC_CLNT_BAD_REQUEST;  // no room for the bytes, or for the text and its NUL
    }
    // Checked before the sum: a room near 2^32 would wrap it into a small, wrong layout.
    uint32_t left = static_cast<uint32_t>(GENRPC_ARGAREA_LEN) - area;
    if (dataLen(a) > left || align4(GENRPC_ARG_HDR_LEN + dataLen(a)) > left) {
      return GENRPC_CLNT_BAD_REQUEST;
    }
    h.argOffset[i + 1] = area;
    area += align4(GENRPC_ARG_HDR_LEN + dataLen(a));
  }
  uint32_t total = GENRPC_HDR_LEN + area + GENRPC_CRC_LEN;
  h.totalLen = static_cast<int32_t>(total);
  out.assign(total, 0);
  memcpy(out.data(), &h, sizeof h);
  st32(out.data() + GENRPC_HDR_LEN, 4);
  for (size_t i = 0; i < args.size(); i++) {
    argEncode(out.data() + GENRPC_HDR_LEN + h.argOffset[i + 1], args[i]);
  }
  st32(out.data() + total - GENRPC_CRC_LEN, genrpccomCrc32(out.data(), total - GENRPC_CRC_LEN));
  return GENRPC_CLNT_OK;
}

genrpcOutcome genrpcReplyParse(const uint8_t *reply, size_t len,
                               const std::vector<uint8_t> &request, std::vector<genrpcArg> &args) {
  if (len < static_cast<size_t>(GENRPC_HDRONLY_LEN) || len > static_cast<size_t>(GENRPC_MSG_MAX)) {
    return fail(GENRPC_CLNT_BAD_REPLY);
  }
  genrpcMsgHdr h;
  memcpy(&h, reply, sizeof h);
  uint32_t body = static_cast<uint32_t>(len) - GENRPC_CRC_LEN;
  if (h.totalLen != static_cast<int32_t>(len) || genrpccomCrc32(reply, body) != ld32(reply + body)) {
    return fail(GENRPC_CLNT_BAD_REPLY);
  }
  if (h.msgStatus != GENRPC_STATUS_OK) {
    genrpcOutcome o = fail(GENRPC_CLNT_STATUS);
    o.status = h.msgStatus;
    return o;
  }
  if (len != request.size()) return fail(GENRPC_CLNT_BAD_REPLY);
  genrpcMsgHdr req;
  memcpy(&req, request.data(), sizeof req);
  if (h.groupId != req.groupId || h.funcId != req.funcId ||
      h.argCount != req.argCount || memcmp(h.argOffset, req.argOffset, sizeof h.argOffset) != 0) {
    return fail(GENRPC_CLNT_BAD_REPLY);
  }
  uint64_t rec0 = GENRPC_HDR_LEN + static_cast<uint64_t>(h.argOffset[0]);
  if (rec0 + GENRPC_ARG_HDR_LEN + 4 > body || ld32(reply + rec0) != 4) {
    return fail(GENRPC_CLNT_BAD_REPLY);
  }
  std::vector<genrpcArg> decoded = args;
  for (size_t i = 0; i < decoded.size(); i++) {
    if (!argDecode(reply, GENRPC_HDR_LEN + static_cast<uint64_t>(h.argOffset[i + 1]), body,
                   decoded[i])) {
      return fail(GENRPC_CLNT_BAD_REPLY);
    }
  }
  args.swap(decoded);
  genrpcOutcome o;
  o.result = static_cast<int32_t>(ld32(reply + rec0 + GENRPC_ARG_HDR_LEN));
  return o;
}

genrpcClient::~genrpcClient() { close(); }

void genrpcClient::close() {
  if (sock_ < 0) return;
  ::close(sock_);
  sock_ = -1;
  unlink(own_.sun_path);
}

namespace {

// The server path must belong to root or the service user: in the sticky /tmp only its owner
// (or root) can replace it, so nobody else can stand in for the server. 0, or why not.
genrpcClntErr serverOwnerCheck(const char *path, int *sysErrno) {
  struct stat st {};
  if (lstat(path, &st) != 0) {
    *sysErrno = errno;
    return GENRPC_CLNT_NO_SERVER;
  }
  uid_t service = 0;
  bool serviceKnown = genrpcServiceUid(&service);
  if (S_ISSOCK(st.st_mode) && (st.st_uid == 0 || (serviceKnown && st.st_uid == service))) {
    return GENRPC_CLNT_OK;
  }
  *sysErrno = S_ISSOCK(st.st_mode) ? EPERM : ENOTSOCK;
  return GENRPC_CLNT_UNTRUSTED;
}

// Binds s at a new name under prefix: a random part makes the name unique across pid
// namespaces, and a name someone else holds is passed over, never removed.
int ownPathBind(int s, sockaddr_un *own, const char *prefix) {
  int e = EADDRINUSE;
  for (int i = 0; i < 8 && e == EADDRINUSE; i++) {
    char rnd[17];
    if (!genrpcRandomHex(rnd, sizeof rnd)) return EIO;
    int n = snprintf(own->sun_path, GENRPC_PATH_MAX, "%.40s.%d.%s", prefix,
                     static_cast<int>(getpid()), rnd);
    if (n < 0 || n >= GENRPC_PATH_MAX) return ENAMETOOLONG;
    e = bind(s, reinterpret_cast<const sockaddr *>(own), sizeof *own) == 0 ? 0 : errno;
  }
  if (e != 0) return e;
  // A server running as its own user must be able to answer: the connect below makes the
  // kernel refuse datagrams from any other socket, so the mode opens nothing else.
  if (chmod(own->sun_path, 0777) != 0) {
    e = errno;
    unlink(own->sun_path);
  }
  return e;
}

}  // namespace

genrpcOutcome genrpcClient::connect(int32_t vrfId, int32_t groupId) {
  close();
  groupId_ = groupId;
  sockaddr_un prefix{};
  if (genrpcUnixSockSrvAddrGet(&server_, vrfId, groupId) < 0 ||
      genrpcUnixSockClntAddrGet(&prefix, vrfId, groupId) < 0) {
    return fail(GENRPC_CLNT_BAD_REQUEST);
  }
  int e = 0;
  genrpcClntErr owner = serverOwnerCheck(server_.sun_path, &e);
  if (owner != GENRPC_CLNT_OK) return fail(owner, e);
  // A filesystem path, not an abstract name, which a server in another network namespace
  // could not reach.
  int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return fail(GENRPC_CLNT_SOCKET, errno);
  own_ = prefix;
  e = ownPathBind(s, &own_, prefix.sun_path);
  if (e != 0) {
    ::close(s);
    own_ = sockaddr_un{};
    return fail(GENRPC_CLNT_SOCKET, e);
  }
  sock_ = s;
  // Connected, the socket accepts datagrams from the server only.
  if (::connect(sock_, reinterpret_cast<const sockaddr *>(&server_), sizeof server_) != 0) {
    e = errno;
    close();
    return fail(GENRPC_CLNT_NO_SERVER, e);
  }
  return genrpcOutcome{};
}

// Waits until the socket can take a datagram: a server that does not read its queue turns
// into a timeout, not a client blocked for ever.
genrpcOutcome genrpcClient::awaitWritable(int64_t deadlineMs) {
  for (;;) {
    int64_t left = deadlineMs - nowMs();
    if (left <= 0) return fail(GENRPC_CLNT_TIMEOUT);
    pollfd p{sock_, POLLOUT, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r > 0) return genrpcOutcome{};
    if (r == 0) return fail(GENRPC_CLNT_TIMEOUT);
    if (errno != EINTR) return fail(GENRPC_CLNT_SOCKET, errno);
  }
}

genrpcOutcome genrpcClient::sendRequest(const uint8_t *request, size_t len, int64_t deadlineMs) {
  bool reconnected = false;
  for (;;) {
    ssize_t n = send(sock_, request, len, MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(len)) return genrpcOutcome{};
    if (n >= 0) return fail(GENRPC_CLNT_SOCKET, EMSGSIZE);
    int e = errno;
    if (e == EINTR) continue;
    if (e == EAGAIN) {
      genrpcOutcome o = awaitWritable(deadlineMs);
      if (!o.ok()) return o;
      continue;
    }
    // The server's socket is gone (a refused send also dissolves the connection): a restarted
    // server has a new socket at the same path, so connect once more.
    bool gone = e == ECONNREFUSED || e == ENOENT || e == ENOTCONN || e == EDESTADDRREQ;
    if (!gone) return fail(GENRPC_CLNT_SOCKET, e);
    if (reconnected ||
        ::connect(sock_, reinterpret_cast<const sockaddr *>(&server_), sizeof server_) != 0) {
      return fail(GENRPC_CLNT_NO_SERVER, reconnected ? e : errno);
    }
    reconnected = true;
  }
}

// Waits for the reply that carries seq (0: any reply); drops late replies to earlier calls.
genrpcOutcome genrpcClient::awaitReply(std::vector<uint8_t> &reply, int64_t deadlineMs,
                                       uint32_t seq) {
  reply.resize(GENRPC_MSG_MAX);
  for (;;) {
    int64_t left = deadlineMs - nowMs();
    if (left <= 0) return fail(GENRPC_CLNT_TIMEOUT);
    pollfd p{sock_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail(GENRPC_CLNT_SOCKET, errno);
    if (r == 0) return fail(GENRPC_CLNT_TIMEOUT);
    ssize_t n = recv(sock_, reply.data(), reply.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return fail(errno == ECONNREFUSED ? GENRPC_CLNT_NO_SERVER : GENRPC_CLNT_SOCKET, errno);
    if (n > GENRPC_MSG_MAX) return fail(GENRPC_CLNT_BAD_REPLY);
    reply.resize(static_cast<size_t>(n));
    // A header-only error reply carries no sequence number; any other must carry ours.
    bool headerOnly = n == GENRPC_HDRONLY_LEN && ld32(reply.data() + offsetof(genrpcMsgHdr, funcId)) == 0;
    if (seq == 0 || headerOnly || n < GENRPC_HDR_LEN ||
        ld32(reply.data() + offsetof(genrpcMsgHdr, reserved1)) == seq) {
      return genrpcOutcome{};
    }
    reply.resize(GENRPC_MSG_MAX);
  }
}

genrpcOutcome genrpcClient::call(int32_t funcId, std::vector<genrpcArg> &args, int timeoutMs) {
  return call(groupId_, funcId, args, timeoutMs);
}

genrpcOutcome genrpcClient::call(int32_t groupId, int32_t funcId, std::vector<genrpcArg> &args,
                                 int timeoutMs) {
  if (sock_ < 0) return fail(GENRPC_CLNT_BAD_REQUEST);
  uint32_t seq = ++seq_;
  if (seq == 0) seq = ++seq_;  // 0 means "any reply"
  std::vector<uint8_t> request;
  genrpcClntErr err = genrpcRequestBuild(request, groupId, funcId, seq, args);
  if (err != GENRPC_CLNT_OK) return fail(err);
  int64_t deadline = nowMs() + timeoutMs;
  genrpcOutcome o = sendRequest(request.data(), request.size(), deadline);
  if (!o.ok()) return o;
  std::vector<uint8_t> reply;
  o = awaitReply(reply, deadline, seq);
  if (!o.ok()) return o;
  return genrpcReplyParse(reply.data(), reply.size(), request, args);
}

genrpcOutcome genrpcClient::exchange(const uint8_t *request, size_t len, std::vector<uint8_t> &reply,
                                     int timeoutMs) {
  if (sock_ < 0) return fail(GENRPC_CLNT_BAD_REQUEST);
  int64_t deadline = nowMs() + timeoutMs;
  genrpcOutcome o = sendRequest(request, len, deadline);
  if (!o.ok()) return o;
  return awaitReply(reply, deadline, 0);
}
