// trctl's commands over the session table: list, show, hops, end, free, flush; and the runner.
#include "trctl_cmd.h"

#include <string>
#include <vector>

#include "trctl_format.h"

namespace {

constexpr int kWalkMax = 64;  // more steps than the table has sessions: a walk that never ends

std::string num(unsigned v) {
  return std::to_string(v);
}

std::string addrText(uint32_t addr, const char *none) {
  if (addr == 0 && none) return none;
  char text[TRCTL_ADDR_LEN];
  trctlFormatAddr(addr, text, sizeof text);
  return text;
}

int printJson(FILE *out, const trctlJson &j) {
  fprintf(out, "%s\n", j.out.c_str());
  return TRCTL_EXIT_OK;
}

int noSuchHandle(FILE *err, uint16_t handle) {
  fprintf(err, "trctl: no session with handle %u (see 'trctl list')\n", handle);
  return TRCTL_EXIT_FAILED;
}

std::vector<std::string> listRow(const trctlKey &k, const trctlRequest &r) {
  return {k.index,
          k.name,
          num(r.handle),
          r.operStatus == 1 ? "running" : "stopped",
          addrText(r.ipDa, nullptr),
          addrText(r.srcAddr, "-"),
          num(r.probePerHop),
          num(r.probeInterval),
          num(r.initTtl),
          num(r.maxTtl),
          num(r.port),
          num(r.probeSize),
          num(r.maxFail)};
}

void listJsonRow(trctlJson *j, const trctlKey &k, const trctlRequest &r) {
  trctlJsonBeginObject(j, nullptr);
  trctlJsonStr(j, "owner", k.index);
  trctlJsonStr(j, "name", k.name);
  trctlJsonBool(j, "running", r.operStatus == 1);
  trctlRequestJson(j, "request", &r);
  trctlJsonEndObject(j);
}

// Reads the session's finished hops and, for a running one, the hop in progress.
trctlRc readHops(trctlConn *conn, uint16_t handle, const trctlProgress *prog,
                 std::vector<trctlHop> *hops, trctlHop *current) {
  uint16_t first = 0, last = 0;
  if (trctlFinishedHops(prog, &first, &last)) {
    for (unsigned n = first; n <= last; n++) {
      trctlHop h{};
      trctlRc rc = trctlRpcHop(conn, handle, static_cast<uint16_t>(n), &h);
      if (rc != TRCTL_OK) return rc;
      hops->push_back(h);
    }
  }
  if (prog->operStatus == 1) return trctlRpcHop(conn, handle, prog->currHopCount, current);
  return TRCTL_OK;
}

}  // namespace

int trctlReport(FILE *err, const trctlConn *conn, trctlRc rc, const char *refused) {
  fprintf(err, "trctl: %s\n", rc == TRCTL_REFUSED ? refused : conn->error);
  return TRCTL_EXIT_FAILED;
}

trctlRc trctlSessions(trctlConn *conn, std::vector<trctlSession> *all) {
  trctlSession s{};
  trctlRc rc = trctlRpcWalk(conn, nullptr, 0, &s.key, &s.req);
  for (int i = 0; rc == TRCTL_OK && i < kWalkMax; i++) {
    all->push_back(s);
    trctlKey pos = s.key;
    rc = trctlRpcWalk(conn, &pos, s.req.handle, &s.key, &s.req);
  }
  return rc == TRCTL_REFUSED ? TRCTL_OK : rc;
}

trctlRc trctlFindHandle(trctlConn *conn, uint16_t handle, trctlKey *key, trctlRequest *req) {
  std::vector<trctlSession> all;
  trctlRc rc = trctlSessions(conn, &all);
  if (rc != TRCTL_OK) return rc;
  for (const trctlSession &s : all) {
    if (s.req.handle != handle) continue;
    *key = s.key;
    *req = s.req;
    return TRCTL_OK;
  }
  return TRCTL_REFUSED;
}

int trctlCmdList(trctlConn *conn, const trctlOptions *o, FILE *out, FILE *err) {
  std::vector<trctlSession> all;
  trctlRc rc = trctlSessions(conn, &all);
  if (rc != TRCTL_OK) return trctlReport(err, conn, rc, "");
  if (o->json) {
    trctlJson j;
    trctlJsonBeginObject(&j, nullptr);
    trctlJsonNum(&j, "vrf", conn->vrf);
    trctlJsonBeginArray(&j, "sessions");
    for (const trctlSession &s : all) listJsonRow(&j, s.key, s.req);
    trctlJsonEndArray(&j);
    trctlJsonEndObject(&j);
    return printJson(out, j);
  }
  if (all.empty()) {
    fprintf(out, "no traceroute sessions in VRF %d\n", conn->vrf);
    return TRCTL_EXIT_OK;
  }
  std::vector<std::vector<std::string>> rows = {{"OWNER", "NAME", "HANDLE", "STATE", "DEST",
                                                 "SOURCE", "PROBES", "WAIT", "FIRST", "MAX", "PORT",
                                                 "SIZE", "MAXFAIL"}};
  for (const trctlSession &s : all) rows.push_back(listRow(s.key, s.req));
  std::string text;
  trctlTable(rows, &text);
  fputs(text.c_str(), out);
  return TRCTL_EXIT_OK;
}

int trctlCmdShow(trctlConn *conn, const trctlOptions *o, FILE *out, FILE *err) {
  trctlKey key{};
  snprintf(key.index, sizeof key.index, "%s", o->owner);
  snprintf(key.name, sizeof key.name, "%s", o->name);
  trctlRequest r{};
  trctlRc rc = trctlRpcResult(conn, &key, &r);
  if (rc == TRCTL_REFUSED) {
    fprintf(err, "trctl: no session with owner index '%s' and test name '%s' (see 'trctl list')\n",
            key.index, key.name);
    return TRCTL_EXIT_FAILED;
  }
  if (rc != TRCTL_OK) return trctlReport(err, conn, rc, "");
  trctlProgress p{};
  rc = trctlRpcQuery(conn, r.handle, &p);
  if (rc == TRCTL_REFUSED) return noSuchHandle(err, r.handle);
  if (rc != TRCTL_OK) return trctlReport(err, conn, rc, "");
  if (o->json) {
    trctlJson j;
    trctlJsonBeginObject(&j, nullptr);
    trctlJsonStr(&j, "owner", key.index);
    trctlJsonStr(&j, "name", key.name);
    trctlRequestJson(&j, "request", &r);
    trctlProgressJson(&j, "progress", &p);
    trctlJsonEndObject(&j);
    return printJson(out, j);
  }
  std::vector<std::vector<std::string>> rows = {
      {"owner", key.index},
      {"name", key.name},
      {"handle", num(r.handle)},
      {"state", p.operStatus == 1 ? "running" : "stopped"},
      {"destination", addrText(r.ipDa, nullptr)},
      {"source", addrText(r.srcAddr, "- (chosen by the kernel)")},
      {"probes per hop", num(r.probePerHop)},
      {"probe timeout", num(r.probeInterval) + " s"},
      {"first TTL", num(r.initTtl)},
      {"maximum TTL", num(r.maxTtl)},
      {"port", num(r.port)},
      {"payload", num(r.probeSize) + " bytes"},
      {"max failures", num(r.maxFail)},
      {"vr id", num(r.vrId)},
      {"dont fragment", std::to_string(r.dontFrag)},
      {"current TTL", num(p.currTtl)},
      {"hop count", num(p.currHopCount)},
      {"probe count", num(p.currProbeCount)},
      {"probes sent", num(p.testAttempt)},
      {"probes answered", num(p.testSuccess)},
  };
  std::string text;
  trctlTable(rows, &text);
  fputs(text.c_str(), out);
  return TRCTL_EXIT_OK;
}

int trctlCmdHops(trctlConn *conn, const trctlOptions *o, FILE *out, FILE *err) {
  trctlProgress p{};
  trctlRc rc = trctlRpcQuery(conn, o->handle, &p);
  if (rc == TRCTL_REFUSED) return noSuchHandle(err, o->handle);
  if (rc != TRCTL_OK) return trctlReport(err, conn, rc, "");
  if (p.operStatus != 1 && p.currHopCount == 0) {
    fprintf(err, "trctl: session %u has not been started\n", o->handle);
    return TRCTL_EXIT_FAILED;
  }
  trctlKey key{};
  trctlRequest req{};
  if (trctlFindHandle(conn, o->handle, &key, &req) != TRCTL_OK) return noSuchHandle(err, o->handle);
  std::vector<trctlHop> hops;
  trctlHop current{};
  rc = readHops(conn, o->handle, &p, &hops, &current);
  if (rc == TRCTL_REFUSED) return noSuchHandle(err, o->handle);
  if (rc != TRCTL_OK) return trctlReport(err, conn, rc, "");
  bool running = p.operStatus == 1;
  trctlEnd end = trctlEndOf(&req, &p, hops.data(), hops.size(), false);
  if (o->json) {
    trctlJson j;
    trctlJsonBeginObject(&j, nullptr);
    trctlJsonNum(&j, "handle", o->handle);
    trctlJsonBool(&j, "running", running);
    trctlJsonBeginArray(&j, "hops");
    for (const trctlHop &h : hops) trctlHopJson(&j, &h);
    if (running) trctlHopJson(&j, &current);
    trctlJsonEndArray(&j);
    if (!running) trctlEndJson(&j, &end, &req);
    trctlJsonEndObject(&j);
    return printJson(out, j);
  }
  std::string text;
  for (const trctlHop &h : hops) trctlHopLine(&h, &text);
  if (running) {
    text.append("running: probing TTL " + num(p.currTtl) + ", probe " + num(p.currProbeCount) +
                " of " + num(req.probePerHop) + "\n");
  } else {
    text.append("end: ");
    trctlEndText(&end, &req, &text);
    text.push_back('\n');
  }
  fputs(text.c_str(), out);
  return TRCTL_EXIT_OK;
}

int trctlCmdRelease(trctlConn *conn, const trctlOptions *o, FILE *out, FILE *err) {
  trctlRc rc = TRCTL_OK;
  const char *done = "flushed";
  if (o->cmd == TRCTL_CMD_FLUSH) {
    rc = trctlRpcFlush(conn);
  } else {
    done = o->cmd == TRCTL_CMD_END ? "ended" : "freed";
    // The service accepts the end or free of a handle that names a slot freed a moment ago;
    // the query validates it, so that an operator's typo is not reported as done.
    trctlProgress p{};
    rc = trctlRpcQuery(conn, o->handle, &p);
    if (rc == TRCTL_OK)
      rc = o->cmd == TRCTL_CMD_END ? trctlRpcEnd(conn, o->handle) : trctlRpcFree(conn, o->handle);
    if (rc == TRCTL_REFUSED) return noSuchHandle(err, o->handle);
  }
  if (rc != TRCTL_OK) return trctlReport(err, conn, rc, "the service refused the flush");
  if (o->json) {
    trctlJson j;
    trctlJsonBeginObject(&j, nullptr);
    if (o->cmd != TRCTL_CMD_FLUSH) trctlJsonNum(&j, "handle", o->handle);
    trctlJsonStr(&j, "result", done);
    trctlJsonEndObject(&j);
    return printJson(out, j);
  }
  if (o->cmd == TRCTL_CMD_FLUSH)
    fprintf(out, "completed sessions of VRF %d freed\n", conn->vrf);
  else
    fprintf(out, "session %u %s\n", o->handle, done);
  return TRCTL_EXIT_OK;
}

int trctlRun(const trctlOptions *o, FILE *out, FILE *err) {
  uint32_t dest = 0;
  char text[256];
  if (o->cmd == TRCTL_CMD_TRACE && trctlResolveDest(o->dest, &dest, text, sizeof text) != 0) {
    fprintf(err, "trctl: %s\n", text);
    return TRCTL_EXIT_USAGE;
  }
  trctlConn conn{};
  trctlRc rc = trctlRpcOpen(&conn, o->vrf, o->timeoutSec * 1000);
  if (rc != TRCTL_OK) return trctlReport(err, &conn, rc, "");
  int status = TRCTL_EXIT_FAILED;
  switch (o->cmd) {
    case TRCTL_CMD_TRACE: status = trctlCmdTrace(&conn, o, dest, out, err); break;
    case TRCTL_CMD_LIST: status = trctlCmdList(&conn, o, out, err); break;
    case TRCTL_CMD_SHOW: status = trctlCmdShow(&conn, o, out, err); break;
    case TRCTL_CMD_HOPS: status = trctlCmdHops(&conn, o, out, err); break;
    case TRCTL_CMD_END:
    case TRCTL_CMD_FREE:
    case TRCTL_CMD_FLUSH: status = trctlCmdRelease(&conn, o, out, err); break;
    case TRCTL_CMD_NONE: break;
  }
  trctlRpcClose(&conn);
  return status;
}
