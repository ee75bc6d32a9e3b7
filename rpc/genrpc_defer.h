// Deferred replies: a handler that would hold the receive thread for long (a synchronous trace)
// hands its request to a thread of its own, which dispatches it again and sends its reply; the
// receive thread goes on serving. Only for that case: every other request is processed in place.
#pragma once
#include <cstdint>

#include "genrpc_srv.h"

// Set by the receive thread around each dispatch: the request as the receive check hands it to
// the handler (len: the datagram's length) and its sender. Null pctrl: no dispatch.
void rpcsrvDeferArm(rpcsrvCtrl *pctrl, uint8_t *buffer, int32_t len, const genrpcSender *sender);
// After the dispatch: true when its handler handed the request over (the worker replies); disarms.
bool rpcsrvDeferTaken(void);

// Called by a handler before it writes anything. Hands a copy of the request being dispatched on
// this receive thread, with its sender, to a new thread, which dispatches it again (the handler
// runs there, in place) and sends the reply that processing in place would have sent, byte for
// byte. 0: handed over, the handler returns at once and its result is not used. 1: not handed
// over (not on a receive thread, maxWorkers of this instance already running, or no thread),
// the handler carries on in place.
int32_t genrpcsrvDefer(int32_t maxWorkers);

// Waits until no worker of the instance runs (destroy, once the receive thread has ended).
void rpcsrvDeferDrain(rpcsrvCtrl *pctrl);
