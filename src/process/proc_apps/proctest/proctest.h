// Process self-test routines, entered by name from the debug shell. Most of them fork; the
// children and, in the end, test_app_main's own thread stay alive sleeping.
#pragma once
#include <cstdint>

// Reads a flag file: at most 79 bytes parsed as strtol does; 0 when it cannot be opened.
long proctestFlagRead(const char *path);
// Sleeps one second at a time for ever.
[[noreturn]] void proctestSleepForever(void);

// Runs the test that /tmp/debug-flags/PROCTEST names, then sleeps for ever.
[[noreturn]] void test_app_main(void);
void debug_log_test(void);
void syslog_test(void);
[[noreturn]] void crashlog_test(void);
void memtrack_test(void);
void setrlimit_test(void);
void watchdog_test(void);
[[noreturn]] void cpuutil_test(void);
[[noreturn]] void namespace_test(void);
void osapi_test(void);

// Blocks held by setrlimit_test, linked through their first word; empty outside it.
extern void *mem_list;
