// Self-test of the process support library: strings, semaphores, queues and clocks. Each check
// prints its label, then the line "OK" or "FAILED".
#include <cstdio>
#include <cstring>

#include "osapi.h"
#include "proctest.h"

namespace {

// Each value picks one call in semaCall, so a semaphore test is a table of steps run in order
// rather than a chain of code.
enum SemaOp { SEMA_TAKE_FOREVER, SEMA_TAKE_NOWAIT, SEMA_GIVE, SEMA_DELETE };

// One step of a script. With succeeds false the call has to fail for the step to print "OK".
struct SemaCheck {
  const char *label;
  SemaOp op;
  bool succeeds;
};

// The rows depend on each other and on running in one thread. The second take doesn't wait, so a
// mutex that refused recursion would print "FAILED" instead of hanging. Two gives balance the two
// takes, which is why a third must be refused. The delete comes last because it ends the handle's
// use.
constexpr SemaCheck kMutexChecks[] = {
    {"Testing osapiSemaTake(mutex, KQ_WAIT_FOREVER)...", SEMA_TAKE_FOREVER, true},
    {"Testing osapiSemaTake(mutex-recursive, KQ_NO_WAIT)...", SEMA_TAKE_NOWAIT, true},
    {"Testing osapiSemaGive(mutex-recursive)...", SEMA_GIVE, true},
    {"Testing osapiSemaGive(mutex)...", SEMA_GIVE, true},
    {"Testing osapiSemaGive(mutex-already-given)...", SEMA_GIVE, false},
    {"Testing osapiSemaDelete(mutex)...", SEMA_DELETE, true},
};

// Written for a semaphore created with a count of 2: two takes use it up, and the third must fail
// at once, since no other thread would ever give. The third give has no take to match it and is
// still expected to succeed, so the count isn't expected to stop at 2.
constexpr SemaCheck kCountingChecks[] = {
    {"Testing osapiSemaTake(sema-count-1, KQ_WAIT_FOREVER)...", SEMA_TAKE_FOREVER, true},
    {"Testing osapiSemaTake(sema-count-2, KQ_WAIT_FOREVER)...", SEMA_TAKE_FOREVER, true},
    {"Testing osapiSemaTake(sema-count-3, KQ_NO_WAIT)...", SEMA_TAKE_NOWAIT, false},
    {"Testing osapiSemaGive(sema-count-1)...", SEMA_GIVE, true},
    {"Testing osapiSemaGive(sema-count-2)...", SEMA_GIVE, true},
    {"Testing osapiSemaGive(sema-count-3)...", SEMA_GIVE, true},
    {"Testing osapiSemaDelete(sema)...", SEMA_DELETE, true},
};

enum QueueOp {
  Q_SEND_FOREVER,
  Q_SEND_NOWAIT,
  Q_RECEIVE_FOREVER,
  Q_RECEIVE_NOWAIT,
  Q_PEEK,
  Q_LIMIT,
  Q_COUNT
};

struct QueueCheck {
  const char *label;
  QueueOp op;
  uint32_t arg;  // the value sent, or the peek position
  bool succeeds;
  uint32_t expected;  // the value read, when the call reads one and succeeds
};

// Follows a queue of three 4-byte messages. Sending 1, 2, 3 fills it, so 4 is refused; receiving 1
// leaves two and makes room for 4. The peeks then see 2, 3, 4 at positions 0 to 2 without removing
// them, and the last receives drain them in that order. Waiting for ever is used only where the
// call should be able to proceed; the steps meant to find the queue full or empty use KQ_NO_WAIT.
constexpr QueueCheck kQueueChecks[] = {
    {"Testing osapiMessageSend(q1,1,4,KQ_WAIT_FOREVER,0)...", Q_SEND_FOREVER, 1, true, 0},
    {"Testing osapiMessageSend(q1,2,4,KQ_WAIT_FOREVER,0)...", Q_SEND_FOREVER, 2, true, 0},
    {"Testing osapiMessageSend(q1,3,4,KQ_WAIT_FOREVER,0)...", Q_SEND_FOREVER, 3, true, 0},
    {"Testing osapiMessageSend(q1,4,4,KQ_NO_WAIT,0)...", Q_SEND_NOWAIT, 4, false, 0},
    {"Testing osapiMessageReceive(q1,1,4,KQ_WAIT_FOREVER)...", Q_RECEIVE_FOREVER, 0, true, 1},
    {"Testing osapiMsgQueueLimitGet(q1,3)...", Q_LIMIT, 0, true, 3},
    {"Testing osapiMsgQueueGetNumMsgs(q1,2)...", Q_COUNT, 0, true, 2},
    {"Testing osapiMessageSend(q1,4,4,KQ_WAIT_FOREVER,0)...", Q_SEND_FOREVER, 4, true, 0},
    {"Testing osapiMessagePeek(q1,2,4,0)...", Q_PEEK, 0, true, 2},
    {"Testing osapiMessagePeek(q1,3,4,1)...", Q_PEEK, 1, true, 3},
    {"Testing osapiMessagePeek(q1,4,4,2)...", Q_PEEK, 2, true, 4},
    {"Testing osapiMessagePeek(q1,5,4,3)...", Q_PEEK, 3, false, 0},
    {"Testing osapiMessageReceive(q1,2,4,KQ_WAIT_FOREVER)...", Q_RECEIVE_FOREVER, 0, true, 2},
    {"Testing osapiMessageReceive(q1,3,4,KQ_WAIT_FOREVER)...", Q_RECEIVE_FOREVER, 0, true, 3},
    {"Testing osapiMessageReceive(q1,4,4,KQ_WAIT_FOREVER)...", Q_RECEIVE_FOREVER, 0, true, 4},
    {"Testing osapiMessageReceive(q1,5,4,KQ_NO_WAIT)...", Q_RECEIVE_NOWAIT, 0, false, 0},
};

void report(const char *label, bool ok) {
  fputs(label, stdout);
  puts(ok ? "OK" : "FAILED");
}

int semaCall(osapiSema_t s, SemaOp op) {
  switch (op) {
    case SEMA_TAKE_FOREVER: return osapiSemaTake(s, KQ_WAIT_FOREVER);
    case SEMA_TAKE_NOWAIT: return osapiSemaTake(s, KQ_NO_WAIT);
    case SEMA_GIVE: return osapiSemaGive(s);
    case SEMA_DELETE: return osapiSemaDelete(s);
  }
  // Reached only by a value outside the enum; nonzero counts as a failed call.
  return 1;
}

// The caller creates the semaphore in the argument list, so its result is already known when the
// label is printed. The table's last row deletes it; nothing is freed here.
void runSemaChecks(const char *createLabel, osapiSema_t s, const SemaCheck *checks, size_t n) {
  report(createLabel, s != nullptr);
  if (s == nullptr) return;
  for (size_t i = 0; i < n; i++)
    report(checks[i].label, (semaCall(s, checks[i].op) == 0) == checks[i].succeeds);
}

// Result of one queue call; *value is the value it read, if any.
int queueCall(osapiQueue_t q, const QueueCheck &c, uint32_t *value) {
  // The send calls get the address of a local copy, as the table row is const.
  uint32_t msg = c.arg;
  switch (c.op) {
    case Q_SEND_FOREVER: return osapiMessageSend(q, &msg, sizeof msg, KQ_WAIT_FOREVER, 0);
    case Q_SEND_NOWAIT: return osapiMessageSend(q, &msg, sizeof msg, KQ_NO_WAIT, 0);
    case Q_RECEIVE_FOREVER: return osapiMessageReceive(q, value, sizeof *value, KQ_WAIT_FOREVER);
    case Q_RECEIVE_NOWAIT: return osapiMessageReceive(q, value, sizeof *value, KQ_NO_WAIT);
    case Q_PEEK: return osapiMessagePeek(q, value, sizeof *value, c.arg);
    case Q_LIMIT: return osapiMsgQueueLimitGet(q, value);
    case Q_COUNT: return osapiMsgQueueGetNumMsgs(q, value);
  }
  return 1;
}

bool readsValue(QueueOp op) { return op != Q_SEND_FOREVER && op != Q_SEND_NOWAIT; }

void runQueueChecks() {
  puts("\nTesting OSAPI Queues...");
  osapiQueue_t q = osapiMsgQueueCreate("", 3, 4);
  report("Testing osapiMsgQueueCreate('',queue-size-3,msg-size-4)...", q != nullptr);
  if (q == nullptr) return;
  for (const QueueCheck &c : kQueueChecks) {
    // Cleared for each row, so a value left by an earlier read can't pass for this one's.
    uint32_t value = 0;
    bool ok = (queueCall(q, c, &value) == 0) == c.succeeds;
    // A call that was meant to fail has no value to compare, and a send reads none.
    if (ok && c.succeeds && readsValue(c.op)) ok = value == c.expected;
    report(c.label, ok);
  }
  // Unlike the semaphore tables, the queue table has no delete row, so the queue is released here.
  report("Testing osapiMsgQueueDelete()...", osapiMsgQueueDelete(q) == 0);
}

// These checks compare nothing: the "OK" is part of the text that passes through each function,
// and the reader judges the printed line.
void runStringChecks() {
  char buf[100];
  osapiSnprintf(buf, sizeof buf, "Testing osapiSnprintf()....%s\n", "OK");
  fputs(buf, stdout);
  osapiStrncpy(buf, "Testing osapiStrncpy()....OK\n", sizeof buf);
  fputs(buf, stdout);
  char run[200];
  // The source holds no NUL at all, so the puts below relies on the copy to terminate buf within
  // its 100 bytes.
  memset(run, 'z', sizeof run);
  puts("Testing osapiStrncpySafe()...");
  osapiStrncpySafe(buf, run, 99);
  puts(buf);
  puts("...OK");
  osapiStrncpy(buf, "Testing osapiStrncat()....", sizeof buf);
  osapiStrncat(buf, "OK\n", sizeof buf);
  fputs(buf, stdout);
}

void runClockChecks() {
  fputs("Testing osapiUpTimeRaw()...", stdout);
  printf("%d (seconds since boot)\n", static_cast<int>(osapiUpTimeRaw()));
  fputs("Testing osapiUpTimeMillisecondsGet()...", stdout);
  printf("%d (milliseconds since boot)\n", static_cast<int>(osapiUpTimeMillisecondsGet()));
  fputs("Testing osapiSleepMSec(1500)...", stdout);
  // The reader compares the readings on either side: the second should be about 1500 higher.
  osapiSleepMSec(1500);
  printf("%d (milliseconds since boot)\n", static_cast<int>(osapiUpTimeMillisecondsGet()));
}

}  // namespace

void osapi_test(void) {
  runStringChecks();
  runSemaChecks("\nTesting osapiSemaMCreate()...", osapiSemaMCreate(0), kMutexChecks,
                sizeof kMutexChecks / sizeof kMutexChecks[0]);
  runSemaChecks("\nTesting osapiSemaCCreate(0, count-2)...", osapiSemaCCreate(0, 2),
                kCountingChecks, sizeof kCountingChecks / sizeof kCountingChecks[0]);
  runQueueChecks();
  runClockChecks();
}
