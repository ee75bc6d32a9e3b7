// Prints the VRF name that the embedded management client reports in this process's network
// namespace; exit status 1 when the lookup fails.
#include <cstdio>

#include "zefoapi.h"

int main() {
  zefoapiClientHandle_t handle{};
  if (zefoapiInternalClientRegister("vrfname-probe", &handle) != 0) return 2;
  char name[65] = "";
  bufDesc desc{sizeof name, name};
  if (rpcclt_zefoapiVrfNameGet(&handle, 0, &desc) != 0) return 1;
  printf("%s\n", name);
  return 0;
}
