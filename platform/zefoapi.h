// Management API client library: the calls this service makes.
#pragma once
#include <cstdint>

#include "bufdesc.h"

constexpr unsigned ZEFOAPI_CLIENT_HANDLE_SIZE = 256;

// Opaque to the service; filled by the registration, passed by address afterwards.
struct zefoapiClientHandle_t {
  unsigned char opaque[ZEFOAPI_CLIENT_HANDLE_SIZE];
};
static_assert(sizeof(zefoapiClientHandle_t) == 256, "client handle is a 256-byte block");

// 0 once registered under the given name.
int zefoapiInternalClientRegister(const char *clientName, zefoapiClientHandle_t *handle);
// 0 when the management API can be reached.
int rpcclt_zefoapiConnectivityCheck(zefoapiClientHandle_t *handle);
// 0 when name->data holds the NUL-terminated name of the VRF.
int rpcclt_zefoapiVrfNameGet(zefoapiClientHandle_t *handle, uint32_t vrfId, bufDesc *name);
// 0 when the management API accepted the report of one finished probe. Must never block.
int rpcclt_zefoapiTraceRouteCallbackFn(zefoapiClientHandle_t *handle, uint16_t probePerHop,
                                       int32_t ttl, uint32_t addr, uint16_t hop, uint16_t probe,
                                       uint32_t rtt, uint8_t code);
