// trctl: the operator's command-line client of the traceroute service.
#include <cstdio>

#include "trctl_args.h"
#include "trctl_cmd.h"

// Parses the arguments, then prints help or hands the options to trctlRun; after a failed parse
// the JSON choice is taken from argv, not from the options.
int main(int argc, char **argv) {
  trctlOptions o{};
  char err[256];
  int rc = trctlParseArgs(argc, argv, &o, err, sizeof err);
  if (rc != 0) {
    trctlDiagTo(stderr, stdout, trctlWantsJson(argc, argv));
    trctlErrorf("%s", err);
    return rc;
  }
  if (o.help) {
    fputs(trctlHelpText(o.cmd), stdout);
    return TRCTL_EXIT_OK;
  }
  return trctlRun(&o, stdout, stderr);
}
