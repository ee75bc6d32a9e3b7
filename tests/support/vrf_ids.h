// VRF ids of the tests. Daemons of one VRF id share a socket path (/tmp/zxstraceroute.NN) in every
// namespace, so each test area owns a range and names its ids in its own folder.
#pragma once

constexpr int kVrfStartupParse = 5;  // foundation: 1..9
constexpr int kVrfStartupIdle = 6;
// engine: 10..19, rpc: 20..39, diagnostics: 40..49, trctl: 50..59, soak and faults: 60..79

constexpr int kVrfDiagCommands = 40;  // diagnostics: the traceroute debug commands
constexpr int kVrfDiagSelfTest = 41;  // diagnostics: the process self-tests
constexpr int kVrfDiagShell = 42;     // diagnostics: the shell's socket and devsh
