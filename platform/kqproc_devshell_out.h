// Output routing of the debug shell: standard output becomes a stream that writes to the calling
// thread's connection, or to the queued standard output (kqproc_stdout.h) for threads outside
// the shell.
#pragma once

struct kqprocDevshellOut;

// Replaces stdout by the routing stream, once; later calls do nothing. 0, or 1 on failure.
int kqprocDevshellOutInstall(void);
// A reference-counted output over a connected socket (count 1); the socket is closed with the last.
kqprocDevshellOut *kqprocDevshellOutNew(int fd);
void kqprocDevshellOutHold(kqprocDevshellOut *out);
void kqprocDevshellOutRelease(kqprocDevshellOut *out);
int kqprocDevshellOutFd(const kqprocDevshellOut *out);
// True when what was last sent on it does not end in a newline.
bool kqprocDevshellOutMidLine(const kqprocDevshellOut *out);
// The calling thread's output (null: fd 1). Setting it neither takes nor drops a reference.
kqprocDevshellOut *kqprocDevshellOutCurrent(void);
void kqprocDevshellOutSet(kqprocDevshellOut *out);
