// Buffer descriptor shared by the service, its RPC layer and the management client.
#pragma once
#include <cstdint>

struct bufDesc {
  uint32_t size;  // bytes available at data
  char *data;     // may be null: "no buffer"
};
