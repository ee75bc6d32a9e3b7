// Debug shell entry point. The shell itself (socket, command parser) is not built yet.
#include "kqproc.h"

extern "C" int kqproc_devshell_init(void) { return 0; }
