// Scripted management client for tests. A test build of the daemon links it instead of the
// embedded one; a test scripts it through the environment (read on first use):
//   ZEFO_SCRIPT_REGISTER=N        result of the registration (default 0)
//   ZEFO_SCRIPT_CONNECT_FAILS=N   how many connectivity checks fail first (default 0)
//   ZEFO_SCRIPT_VRF_RESULT=N      result of the VRF-name lookup (default 0)
//   ZEFO_SCRIPT_VRF_NAME=TEXT     name the lookup returns (default "scripted")
//   ZEFO_SCRIPT_CALLBACK=N        result of every probe report (default 0)
//   ZEFO_SCRIPT_LOG=PATH          every call is appended there, one line each
// Unit tests in the same process use the functions below instead.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct zefoScript {
  int registerResult = 0;
  int connectFails = 0;
  int vrfResult = 0;
  std::string vrfName = "scripted";
  int callbackResult = 0;
};

struct zefoScriptCall {
  std::string name;               // function called
  std::vector<int64_t> values;    // its numeric arguments, in order
  std::string text;               // its text argument, if any
  int64_t monotonicMs;            // when it was called
};

void zefoScriptSet(const zefoScript &script);     // replaces the script, clears the calls
std::vector<zefoScriptCall> zefoScriptCalls();    // every call since the last set
