// A client process for the tests of client paths: allocates, looks up and frees sessions of
// its own key over and over, and fails on any answer that is not its own.
//   sec_client <vrf id> <owner index> <rounds>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "traceroute_client.h"

int main(int argc, char **argv) {
  if (argc != 4) return 2;
  int vrf = atoi(argv[1]);
  std::string index = argv[2];
  int rounds = atoi(argv[3]);
  genrpcClient c;
  genrpcOutcome o = c.connect(vrf);
  if (!o.ok()) {
    fprintf(stderr, "%s\n", genrpcOutcomeText(o, c.serverPath()).c_str());
    return 3;
  }
  printf("%s\n", c.clientPath());
  for (int i = 0; i < rounds; i++) {
    std::string name = "k" + std::to_string(i);
    uint16_t handle = 0;
    o = trcAlloc(c, index, name, 0, handle, 3000);
    if (!o.ok() || o.result != 0) {
      fprintf(stderr, "round %d: alloc: %s result %d\n", i, genrpcOutcomeText(o, c.serverPath()).c_str(), o.result);
      return 4;
    }
    uint16_t found = 0;
    o = trcHandleGet(c, index, name, found, 3000);
    if (!o.ok() || o.result != 0 || found != handle) {
      fprintf(stderr, "round %d: lookup gave another session's handle\n", i);
      return 5;
    }
    o = trcFree(c, handle, 3000);
    if (!o.ok() || o.result != 0) {
      fprintf(stderr, "round %d: free failed\n", i);
      return 6;
    }
  }
  return 0;
}
