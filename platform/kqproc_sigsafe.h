// Writing to standard error from signal handlers: write(2) only, no stdio, no allocation.
#pragma once

void kqprocSafeWrite(const char *text);
void kqprocSafeWriteNumber(long value);  // decimal
