// Registration of the service's debug-shell commands.
#pragma once

// Makes the traceroute commands and the process self-tests callable from the debug shell.
void traceRouteDevShellRegister(void);
