// tracerouted-gnoi: placeholder main until the service is in.
#include <cstdio>
#include <string>
#include <vector>

#include "gnoi_options.h"

int main(int argc, char **argv) {
  gnoiOptions o;
  std::string error;
  if (!gnoiOptionsParse(std::vector<std::string>(argv + 1, argv + argc), &o, &error)) {
    fprintf(stderr, "tracerouted-gnoi: %s\n%s", error.c_str(), gnoiUsage());
    return GNOI_EXIT_USAGE;
  }
  return 0;
}
