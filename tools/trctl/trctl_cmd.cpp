// trctl's commands over the session table: list, show, hops, end, free, flush; the runner and
// the diagnostics.
#include "trctl_cmd.h"

#include <string>
#include <vector>

#include "trctl_format.h"
#include "trctl_rpc.h"
#include "trctl_text.h"

namespace {

constexpr int kWalkMax = 64;  // more steps than the table has sessions: a walk that never ends
constexpr uint32_t kHistoryChunk = 256;

std::string num(unsigned v) {
  return std::to_string(v);
}

// A zero address shows as the text in none; callers that want it printed as an address pass null.
std::string addrText(uint32_t addr, const char *none) {
  return addr == 0 && none ? none : trctlAddrText(addr);
}

int noSuchHandle(uint16_t handle) {
  trctlErrorf("no session with handle %u (see 'trctl list')", handle);
  return TRCTL_EXIT_FAILED;
}

// Every record of the session's history that the service still holds.
trctlRc readHistory(trctlConn *conn, uint16_t handle, std::vector<trctlProbe> *all) {
  // Reading starts at sequence number 1 and goes on from the nextSeq of each reply. The loop ends
  // at an empty reply, at a newest probe that is still open or when nextSeq does not advance, and
  // after kWalkMax replies at the latest.
  uint32_t from = 1;
  for (int i = 0; i < kWalkMax; i++) {
    trctlHistory h;
    trctlRc rc = trctlRpcHistory(conn, handle, from, kHistoryChunk, &h);
    // Probes from earlier replies stay in *all when a later request fails, so a caller that
    // ignores the result can still use them.
    if (rc != TRCTL_OK) return rc;
    for (const trctlProbe &p : h.probes)
      if (p.done) all->push_back(p);
    if (h.probes.empty() || h.lastOpen || h.nextSeq == from) break;
    from = h.nextSeq;
  }
  return TRCTL_OK;
}

// What a session is doing, for list and show.
struct trctlState {
  bool known = false;  // the service told its state (an older one has no extension group)
  uint32_t state = 0;
  int32_t startErrno = 0;
  std::string text;
};

// The text is refined step by step, and each step that fails leaves the previous wording in place:
// first running or stopped from the request view, then the service's state, then the TTL in
// progress or the reason for the end.
trctlState stateOf(trctlConn *conn, const trctlRequest &r) {
  trctlState s;
  s.text = r.operStatus == 1 ? "running" : "stopped";
  // Without a completion answer, known stays false and the wording from operStatus stands, so list
  // and show still have something to print.
  if (trctlRpcCompletion(conn, r.handle, &s.state, &s.startErrno) != TRCTL_OK) return s;
  s.known = true;
  s.text = trctlStateText(s.state);
  trctlProgress p{};
  if (s.state == TRCTL_STATE_RUNNING && trctlRpcQuery(conn, r.handle, &p) == TRCTL_OK)
    s.text = "running at TTL " + num(p.currTtl);
  std::vector<trctlProbe> probes;
  // The reason for an end is worked out from the state and the probes together, so the whole
  // history is read for each completed session that is shown.
  if (s.state > TRCTL_STATE_RUNNING && readHistory(conn, r.handle, &probes) == TRCTL_OK) {
    trctlEnd end = trctlEndOf(s.state, probes, r.ipDa, false);
    s.text = "completed: " + trctlEndText(end, r.maxTtl, r.maxFail);
  }
  if (s.state == TRCTL_STATE_ALLOCATED && s.startErrno != 0)
    s.text = std::string("allocated (its start failed: ") + strerror(s.startErrno) + ")";
  return s;
}

trctlJson stateJson(const trctlState &s) {
  trctlJson j = {{"text", s.text}};
  // The numbers are left out when the service did not tell them; printing the initial 0 would look
  // like a real state.
  if (s.known) {
    j["state"] = s.state;
    j["startErrno"] = s.startErrno;
  }
  return j;
}

trctlJson sessionJson(const trctlKey &k, const trctlRequest &r, const trctlState &s) {
  trctlJson j;
  trctlJsonKey(j, k.index, k.name);
  j["handle"] = r.handle;
  j["running"] = r.operStatus == 1;
  j["state"] = stateJson(s);
  j["request"] = trctlRequestJson(&r);
  return j;
}

std::vector<std::string> listRow(const trctlKey &k, const trctlRequest &r, const trctlState &s) {
  // The order of the cells has to match the 13 headings in trctlCmdList, from OWNER to STATE; a
  // new column must be added in both places.
  return {trctlPrintable(k.index),
          trctlPrintable(k.name),
          num(r.handle),
          addrText(r.ipDa, nullptr),
          addrText(r.srcAddr, "-"),
          num(r.probePerHop),
          num(r.probeInterval),
          num(r.initTtl),
          num(r.maxTtl),
          num(r.port),
          num(r.probeSize),
          num(r.maxFail),
          s.text};
}

// The session's finished hops and, for a running one, the hop in progress.
trctlRc readHops(trctlConn *conn, uint16_t handle, const trctlProgress *prog,
                 std::vector<trctlHop> *hops, trctlHop *current) {
  uint16_t first = 0, last = 0;
  if (trctlFinishedHops(prog, &first, &last)) {
    // The counter is wider than the 16-bit hop numbers on purpose: a uint16_t would wrap to 0
    // after 65535 and never pass a last of that value.
    for (unsigned n = first; n <= last; n++) {
      trctlHop h{};
      trctlRc rc = trctlRpcHop(conn, handle, static_cast<uint16_t>(n), &h);
      if (rc != TRCTL_OK) return rc;
      hops->push_back(h);
    }
  }
  // The hop in progress is read only for a running session; otherwise *current keeps what the
  // caller put there.
  if (prog->operStatus == 1) return trctlRpcHop(conn, handle, prog->currHopCount, current);
  return TRCTL_OK;
}

// The key and request view of the session named by handle or by key.
trctlRc findSession(trctlConn *conn, const trctlOptions *o, trctlKey *key, trctlRequest *r) {
  // A null owner selects the search by handle, which walks the table; a key is asked for directly.
  // Either way TRCTL_REFUSED means that there is no such session, so the caller needs one test for
  // both.
  if (!o->owner) return trctlFindHandle(conn, o->handle, key, r);
  snprintf(key->index, sizeof key->index, "%s", o->owner);
  snprintf(key->name, sizeof key->name, "%s", o->name);
  return trctlRpcResult(conn, key, r);
}

int noSuchSession(const trctlOptions *o) {
  if (!o->owner) return noSuchHandle(o->handle);
  trctlErrorf("no session with owner index '%s' and test name '%s' (see 'trctl list')",
              trctlPrintable(o->owner).c_str(), trctlPrintable(o->name).c_str());
  return TRCTL_EXIT_FAILED;
}

std::vector<std::vector<std::string>> showRows(const trctlKey &key, const trctlRequest &r,
                                               const trctlProgress &p, const trctlState &s) {
  return {
      {"owner", trctlPrintable(key.index)},
      {"name", trctlPrintable(key.name)},
      {"handle", num(r.handle)},
      {"state", s.text},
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
}

// The end of a session that is no longer running, from its state and history.
std::string endText(trctlConn *conn, const trctlRequest &req, const std::vector<trctlProbe> &probes,
                    trctlEnd *end) {
  uint32_t state = 0;
  int32_t startErrno = 0;
  // When the state cannot be read there is no reason to derive, so the plain word "ended" is
  // returned.
  if (trctlRpcCompletion(conn, req.handle, &state, &startErrno) != TRCTL_OK) return "ended";
  *end = trctlEndOf(state, probes, req.ipDa, false);
  return trctlEndText(*end, req.maxTtl, req.maxFail);
}

// A hop line with the exact marker of its latest probe when the history still holds it.
void hopLine(const trctlHop &h, const std::vector<trctlProbe> &probes, std::string *text) {
  const trctlProbe *last = trctlLastOfHop(probes, h.hopIndex);
  // The marker needs a variable of its own, because trctlHopLine gets a pointer into it. When the
  // history holds no probe of this hop, null is passed instead of an empty marker.
  std::string marker = last ? trctlProbeMarker(*last) : "";
  trctlHopLine(&h, text, last ? marker.c_str() : nullptr);
}

int printHops(trctlConn *conn, const trctlOptions *o, const trctlRequest &req,
              const trctlProgress &p, const std::vector<trctlHop> &hops, const trctlHop &current,
              FILE *out) {
  bool running = p.operStatus == 1;
  std::vector<trctlProbe> probes;
  readHistory(conn, req.handle, &probes);  // without it the hop's code letter gives the marker
  trctlEnd end;
  // A running session has no end yet, so neither the state nor a reason is asked for.
  std::string endLine = running ? "" : endText(conn, req, probes, &end);
  if (o->json) {
    trctlJson j = {{"handle", o->handle}, {"running", running}, {"hops", trctlJson::array()}};
    for (const trctlHop &h : hops) {
      trctlJson hj = trctlHopJson(&h);
      // The marker is added only for a hop whose latest probe is still in the history, so readers
      // of the JSON must allow for its absence.
      if (const trctlProbe *last = trctlLastOfHop(probes, h.hopIndex))
        hj["marker"] = trctlProbeMarker(*last);
      j["hops"].push_back(hj);
    }
    // In JSON the hop in progress is the last element of "hops" and "running" tells that it is
    // unfinished; the text output has a line with the current TTL and probe instead.
    if (running) j["hops"].push_back(trctlHopJson(&current));
    if (!running) j["end"] = {{"reason", trctlEndName(end.reason)}, {"text", endLine}};
    trctlJsonPrint(out, j);
    return TRCTL_EXIT_OK;
  }
  std::string text;
  for (const trctlHop &h : hops) hopLine(h, probes, &text);
  if (running)
    text.append("running: probing TTL " + num(p.currTtl) + ", probe " + num(p.currProbeCount) +
                " of " + num(req.probePerHop) + "\n");
  else
    text.append("end: " + endLine + "\n");
  fputs(text.c_str(), out);
  return TRCTL_EXIT_OK;
}

// Completed sessions, counted for flush.
unsigned countCompleted(trctlConn *conn, const std::vector<trctlSession> &all,
                        std::vector<uint16_t> *handles) {
  for (const trctlSession &s : all) {
    uint32_t state = 0;
    int32_t e = 0;
    // A session whose state cannot be read is not counted, so the number that flush reports leaves
    // it out even if it is freed.
    if (trctlRpcCompletion(conn, s.req.handle, &state, &e) == TRCTL_OK &&
        state > TRCTL_STATE_RUNNING)
      handles->push_back(s.req.handle);
  }
  return static_cast<unsigned>(handles->size());
}

int cmdFlush(trctlConn *conn, const trctlOptions *o, FILE *out) {
  std::vector<trctlSession> before, after;
  std::vector<uint16_t> done;
  // The number freed is found by comparing the table before and after the flush. Each step runs
  // only if the one before it succeeded, so a failed first walk means that no flush is sent.
  trctlRc rc = trctlSessions(conn, &before);
  if (rc == TRCTL_OK) countCompleted(conn, before, &done);
  if (rc == TRCTL_OK) rc = trctlRpcFlush(conn);
  if (rc == TRCTL_OK) rc = trctlSessions(conn, &after);
  if (rc != TRCTL_OK) return trctlReport(conn, rc, "the service refused the flush");
  unsigned freed = 0;
  for (uint16_t h : done) {
    // Only sessions that had completed before the flush and are missing afterwards count as freed.
    // With 3, 5 and 9 completed and 5 still listed, the result is 2.
    bool left = false;
    for (const trctlSession &s : after) left = left || s.req.handle == h;
    freed += !left;
  }
  if (o->json) {
    trctlJsonPrint(out, {{"result", "flushed"}, {"freed", freed}, {"vrf", conn->vrf}});
    return TRCTL_EXIT_OK;
  }
  fprintf(out, "%u completed session%s of VRF %d freed\n", freed, freed == 1 ? "" : "s", conn->vrf);
  return TRCTL_EXIT_OK;
}

int notOwner(uint16_t handle, const char *what) {
  trctlErrorf(
      "the service refused to %s session %u: it belongs to another user (only that user, root "
      "and the service's own user may change it)",
      what, handle);
  return TRCTL_EXIT_FAILED;
}

// end on a session that does not run says what it is instead: "has not been started", "had
// already completed: <why>"; "" for a running one.
std::string idleText(trctlConn *conn, uint16_t handle) {
  uint32_t state = 0;
  int32_t startErrno = 0;
  // An empty text makes trctlCmdRelease go ahead and send the end, so an unreadable state does not
  // keep the operator from ending a session.
  if (trctlRpcCompletion(conn, handle, &state, &startErrno) != TRCTL_OK) return "";
  if (state == TRCTL_STATE_ALLOCATED) return "has not been started";
  // TRCTL_STATE_ALLOCATED was dealt with above, so this leaves only completed sessions for the
  // text below.
  if (state <= TRCTL_STATE_RUNNING) return "";
  std::string text = "had already completed";
  trctlKey key{};
  trctlRequest req{};
  trctlEnd end;
  std::vector<trctlProbe> probes;
  // The reason is an extra: if the session or its history cannot be read any more, the text stays
  // "had already completed".
  if (trctlFindHandle(conn, handle, &key, &req) == TRCTL_OK &&
      readHistory(conn, handle, &probes) == TRCTL_OK)
    text += ": " + endText(conn, req, probes, &end);
  return text;
}

}  // namespace

trctlRc trctlSessions(trctlConn *conn, std::vector<trctlSession> *all) {
  trctlSession s{};
  // A null key asks for the first session; each further step passes the key and handle of the
  // session just received.
  trctlRc rc = trctlRpcWalk(conn, nullptr, 0, &s.key, &s.req);
  for (int i = 0; rc == TRCTL_OK && i < kWalkMax; i++) {
    all->push_back(s);
    // The position is copied first because the walk writes the next session into s.key and s.req
    // while it still needs the old key as input.
    trctlKey pos = s.key;
    rc = trctlRpcWalk(conn, &pos, s.req.handle, &s.key, &s.req);
  }
  // A refusal is how the walk reports that nothing follows, so it counts as success, and an empty
  // table gives an empty list. Other failures are passed on, with the sessions read so far left in
  // *all.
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
  // An unknown handle gets the same code as a refusal by the service, so callers handle both with
  // one test. *key and *req are not touched in that case.
  return TRCTL_REFUSED;
}

int trctlCmdList(trctlConn *conn, const trctlOptions *o, FILE *out, FILE *) {
  std::vector<trctlSession> all;
  trctlRc rc = trctlSessions(conn, &all);
  if (rc != TRCTL_OK) return trctlReport(conn, rc, "");
  // The states are collected before anything is printed, in the order of the sessions, so that
  // states[i] belongs to all[i] in both output forms.
  std::vector<trctlState> states;
  for (const trctlSession &s : all) states.push_back(stateOf(conn, s.req));
  if (o->json) {
    trctlJson j = {{"vrf", conn->vrf}, {"sessions", trctlJson::array()}};
    for (size_t i = 0; i < all.size(); i++)
      j["sessions"].push_back(sessionJson(all[i].key, all[i].req, states[i]));
    trctlJsonPrint(out, j);
    return TRCTL_EXIT_OK;
  }
  // This sentence is for the text form only; the JSON above shows an empty table as an empty
  // "sessions" array.
  if (all.empty()) {
    fprintf(out, "no traceroute sessions in VRF %d\n", conn->vrf);
    return TRCTL_EXIT_OK;
  }
  std::vector<std::vector<std::string>> rows = {{"OWNER", "NAME", "HANDLE", "DEST", "SOURCE",
                                                 "PROBES", "WAIT", "FIRST", "MAX", "PORT", "SIZE",
                                                 "MAXFAIL", "STATE"}};
  for (size_t i = 0; i < all.size(); i++)
    rows.push_back(listRow(all[i].key, all[i].req, states[i]));
  std::string text;
  trctlTable(rows, &text);
  fputs(text.c_str(), out);
  return TRCTL_EXIT_OK;
}

int trctlCmdShow(trctlConn *conn, const trctlOptions *o, FILE *out, FILE *) {
  trctlKey key{};
  trctlRequest r{};
  trctlRc rc = findSession(conn, o, &key, &r);
  if (rc == TRCTL_REFUSED) return noSuchSession(o);
  if (rc != TRCTL_OK) return trctlReport(conn, rc, "");
  trctlProgress p{};
  rc = trctlRpcQuery(conn, r.handle, &p);
  // The session was found a moment ago, so a refusal here means that it has gone in the meantime.
  // The message names its handle even when the user asked by key.
  if (rc == TRCTL_REFUSED) return noSuchHandle(r.handle);
  if (rc != TRCTL_OK) return trctlReport(conn, rc, "");
  trctlState s = stateOf(conn, r);
  if (o->json) {
    trctlJson j = sessionJson(key, r, s);
    j["progress"] = trctlProgressJson(&p);
    trctlJsonPrint(out, j);
    return TRCTL_EXIT_OK;
  }
  std::string text;
  trctlTable(showRows(key, r, p, s), &text);
  fputs(text.c_str(), out);
  return TRCTL_EXIT_OK;
}

int trctlCmdHops(trctlConn *conn, const trctlOptions *o, FILE *out, FILE *) {
  trctlProgress p{};
  trctlRc rc = trctlRpcQuery(conn, o->handle, &p);
  if (rc == TRCTL_REFUSED) return noSuchHandle(o->handle);
  if (rc != TRCTL_OK) return trctlReport(conn, rc, "");
  // A session that is not running and has no hop count has never sent a probe, so there are no
  // hops to show; a completed one has a count and goes on.
  if (p.operStatus != 1 && p.currHopCount == 0) {
    trctlErrorf("session %u has not been started", o->handle);
    return TRCTL_EXIT_FAILED;
  }
  trctlKey key{};
  trctlRequest req{};
  // The progress view has no destination, probe count or limits; printHops takes them from the
  // request to word the end and the running line.
  if (trctlFindHandle(conn, o->handle, &key, &req) != TRCTL_OK) return noSuchHandle(o->handle);
  std::vector<trctlHop> hops;
  trctlHop current{};
  rc = readHops(conn, o->handle, &p, &hops, &current);
  if (rc == TRCTL_REFUSED) return noSuchHandle(o->handle);
  if (rc != TRCTL_OK) return trctlReport(conn, rc, "");
  return printHops(conn, o, req, p, hops, current, out);
}

int trctlCmdRelease(trctlConn *conn, const trctlOptions *o, FILE *out, FILE *) {
  if (o->cmd == TRCTL_CMD_FLUSH) return cmdFlush(conn, o, out);
  bool end = o->cmd == TRCTL_CMD_END;
  // The service accepts the end or free of a handle that names a slot freed a moment ago;
  // the query validates it, so that an operator's typo is not reported as done.
  trctlProgress p{};
  trctlRc rc = trctlRpcQuery(conn, o->handle, &p);
  if (rc == TRCTL_REFUSED) return noSuchHandle(o->handle);
  // Only end asks for this text. If it is not empty the session is not running: no end is sent,
  // the text becomes the result, and the exit status is 0 because the session is already in the
  // wanted condition.
  std::string done = rc == TRCTL_OK && end ? idleText(conn, o->handle) : "";
  // For free, done is still empty at this point, so the request is always sent once the query has
  // accepted the handle.
  if (rc == TRCTL_OK && done.empty()) {
    rc = end ? trctlRpcEnd(conn, o->handle) : trctlRpcFree(conn, o->handle);
    done = end ? "ended" : "freed";
  }
  // The handle was just read, so a refusal is the service's rule of ownership.
  if (rc == TRCTL_REFUSED) return notOwner(o->handle, end ? "end" : "free");
  if (rc != TRCTL_OK) return trctlReport(conn, rc, "");
  if (o->json) {
    trctlJsonPrint(out, {{"handle", o->handle}, {"result", done}});
    return TRCTL_EXIT_OK;
  }
  fprintf(out, "session %u %s\n", o->handle, done.c_str());
  return TRCTL_EXIT_OK;
}

int trctlRun(const trctlOptions *o, FILE *out, FILE *err) {
  // This has to come first, since the messages below, including the one for a bad destination, go
  // where it directs them.
  trctlDiagTo(err, out, o->json);
  uint32_t dest = 0;
  char text[256];
  bool tracing = o->cmd == TRCTL_CMD_TRACE || o->cmd == TRCTL_CMD_MTR;
  // The destination is resolved before the connection is opened, so a mistyped one ends with the
  // usage status even when no service is running.
  if (tracing && trctlResolveDest(o->dest, &dest, text, sizeof text) != 0) {
    trctlErrorf("%s", text);
    return TRCTL_EXIT_USAGE;
  }
  trctlConn conn{};
  // The option is in seconds and the connection takes milliseconds; its limit of 3600 gives
  // 3600000, well within an int.
  trctlRc rc = trctlRpcOpen(&conn, o->vrf, o->timeoutSec * 1000);
  if (rc != TRCTL_OK) return trctlReport(&conn, rc, "");
  // This value remains for TRCTL_CMD_NONE, which runs nothing; every other command overwrites it,
  // and all of them leave through the close below.
  int status = TRCTL_EXIT_FAILED;
  switch (o->cmd) {
    case TRCTL_CMD_TRACE: status = trctlCmdTrace(&conn, o, dest, out, err); break;
    case TRCTL_CMD_MTR: status = trctlCmdMtr(&conn, o, dest, out, err); break;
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
