// The debug shell's registry of callable functions, and the binding of a parsed command line to
// one.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kqproc_devshell.h"

// Checks the call against the command's parameters and fills the values the invoker takes.
// 0, or 1 with one error line (no newline) in err.
int kqprocDevshellBind(const kqprocDevshellCmd *cmd, const kqprocDevshellCall *call,
                       kqprocDevshellValue *values, char *err, size_t errLen);
// Prints the output parameters and the result of a finished call on standard output.
void kqprocDevshellPrintResults(const kqprocDevshellCmd *cmd, const int64_t *outs, int64_t result);
// Prints the registered names, one a line.
void kqprocDevshellPrintNames(void);
