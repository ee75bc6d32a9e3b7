// Test hook of the logger: keeps a copy of every entry while capturing.
#pragma once
#include <string>
#include <vector>

struct kqprocLogEntry {
  int severity;
  int component;
  std::string file;
  int line;
  std::string text;  // formatted text, before newline escaping
};

void kqprocLogCaptureStart();                   // clears and starts capturing
std::vector<kqprocLogEntry> kqprocLogCaptureTake();  // returns and clears the capture
void kqprocLogCaptureStop();
