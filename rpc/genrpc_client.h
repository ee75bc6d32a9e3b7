// Client end of the local RPC protocol: a reply socket of its own, typed arguments, replies
// checked for length, CRC and status, and every failure returned as a value.
//
//   genrpcClient c;
//   genrpcOutcome o = c.connect(5);                  // the traceroute service of VRF 5
//   std::vector<genrpcArg> a = {genrpcArg::u32()};   // function 29: one 32-bit output
//   o = c.call(29, a);
//   if (o.ok() && o.result == 0) use(a[0].value);    // else genrpcOutcomeText(o)
#pragma once
#include <sys/un.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "genrpc_msg.h"
#include "genrpc_srv.h"

// Why a call did not produce a result. GENRPC_CLNT_OK: the server ran the function and the
// outcome's result holds its return value.
enum genrpcClntErr : int32_t {
  GENRPC_CLNT_OK = 0,
  GENRPC_CLNT_NO_SERVER = 1,    // nothing listens at the server path (sysErrno tells more)
  GENRPC_CLNT_SOCKET = 2,       // own socket: create, bind, send or receive failed (sysErrno)
  GENRPC_CLNT_TIMEOUT = 3,      // no reply within the time limit
  GENRPC_CLNT_BAD_REPLY = 4,    // reply of wrong length, CRC, identity or argument layout
  GENRPC_CLNT_STATUS = 5,       // the server refused the request: status holds its msgStatus
  GENRPC_CLNT_BAD_REQUEST = 6,  // not connected, too many arguments, text too long for its room
  GENRPC_CLNT_UNTRUSTED = 7,    // the server path is no socket of root or the service user
};

struct genrpcOutcome {
  genrpcClntErr err = GENRPC_CLNT_OK;
  int32_t status = 0;  // the reply's msgStatus (non-zero only with GENRPC_CLNT_STATUS)
  int32_t result = 0;  // argument 0 of the reply: the function's result code
  int sysErrno = 0;    // errno behind GENRPC_CLNT_NO_SERVER and GENRPC_CLNT_SOCKET
  bool ok() const { return err == GENRPC_CLNT_OK; }
};

// One argument after argument 0 (the return value, which the library adds itself).
// Scalars carry their value in and the reply's value out; text buffers carry text in a room of
// `room` bytes and come back with the reply's text up to its first NUL; binary buffers carry
// bytes in that room and come back with the reply's argLen bytes.
struct genrpcArg {
  int16_t kind = GENRPC_KIND_U32;  // GENRPC_KIND_U32, GENRPC_KIND_U16 or GENRPC_KIND_BUF
  bool absent = false;             // sent without data (argLen -2); nothing comes back
  bool binary = false;             // buffer: bytes in data, not text
  uint32_t value = 0;              // scalar: sent, then replaced by the reply's value
  std::string text;                // text buffer: sent NUL-terminated, then the reply's text
  std::vector<uint8_t> data;       // binary buffer: sent zero-padded, then the reply's bytes
  uint32_t room = 0;               // buffer: data bytes sent, text and NUL included
  int32_t replyLen = 0;            // the argument's argLen in the reply

  static genrpcArg u32(uint32_t v = 0);
  static genrpcArg u16(uint16_t v = 0);
  static genrpcArg buf(std::string_view text, uint32_t room = 32);
  static genrpcArg bin(uint32_t room, std::vector<uint8_t> bytes = {});
  static genrpcArg none(int16_t kind);  // an absent argument of that kind
};

// Short text of an error ("timeout", "no server", ...) and of a status code.
const char *genrpcClntErrText(genrpcClntErr err);
const char *genrpcStatusText(int32_t status);
// One line for an operator, e.g. "server refused the request: status -9 (arguments do not fit
// the function)" or "no server at /tmp/zxstraceroute.05 (No such file or directory)".
std::string genrpcOutcomeText(const genrpcOutcome &o, const char *serverPath);

// Lays out a request: argument 0 (4 bytes) and then args, each record at a 4-byte aligned
// offset; seq goes into the first reserved word. GENRPC_CLNT_BAD_REQUEST when it cannot.
genrpcClntErr genrpcRequestBuild(std::vector<uint8_t> &out, int32_t groupId, int32_t funcId,
                                 uint32_t seq, const std::vector<genrpcArg> &args);
// Checks a reply to a request built above and decodes argument 0 and the outputs into args.
genrpcOutcome genrpcReplyParse(const uint8_t *reply, size_t len,
                               const std::vector<uint8_t> &request, std::vector<genrpcArg> &args);

class genrpcClient {
 public:
  genrpcClient() = default;
  ~genrpcClient();  // closes the reply socket and removes the path it bound
  genrpcClient(const genrpcClient &) = delete;
  genrpcClient &operator=(const genrpcClient &) = delete;

  // Binds the reply socket at /tmp/zxc<group>.NN.<pid>.<16 random hex digits> and connects it
  // to the server path of the group and VRF. GENRPC_CLNT_NO_SERVER when nothing listens there;
  // GENRPC_CLNT_UNTRUSTED when the path is not a socket owned by root or the service user
  // (genrpcServiceUid).
  genrpcOutcome connect(int32_t vrfId, int32_t groupId = GENRPC_GRP_TRACEROUTE);
  // Sends function funcId of the connected group with args, waits up to timeoutMs for its
  // reply and decodes it. Outputs are written into args only when the outcome is ok().
  genrpcOutcome call(int32_t funcId, std::vector<genrpcArg> &args, int timeoutMs = 5000);
  // The same for a function of another group served on the same server path.
  genrpcOutcome call(int32_t groupId, int32_t funcId, std::vector<genrpcArg> &args,
                     int timeoutMs = 5000);
  // Sends raw bytes and returns the next reply's bytes (tests of malformed requests).
  genrpcOutcome exchange(const uint8_t *request, size_t len, std::vector<uint8_t> &reply,
                         int timeoutMs = 5000);
  void close();

  bool connected() const { return sock_ >= 0; }
  const char *serverPath() const { return server_.sun_path; }
  const char *clientPath() const { return own_.sun_path; }

 private:
  genrpcOutcome awaitWritable(int64_t deadlineMs);
  genrpcOutcome sendRequest(const uint8_t *request, size_t len, int64_t deadlineMs);
  genrpcOutcome awaitReply(std::vector<uint8_t> &reply, int64_t deadlineMs, uint32_t seq);

  int sock_ = -1;
  int32_t groupId_ = 0;  // the connected group
  uint32_t seq_ = 0;
  sockaddr_un own_{};
  sockaddr_un server_{};
};
