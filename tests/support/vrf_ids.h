// VRF ids of the tests. Daemons of one VRF id share a socket path (/tmp/zxstraceroute.NN) in every
// namespace, so each test area owns a range and names its ids in its own folder.
#pragma once

constexpr int kVrfStartupParse = 5;  // foundation: 1..9
constexpr int kVrfStartupIdle = 6;
// engine: 10..19, rpc: 20..39, diagnostics: 40..49, trctl: 50..59, soak and faults: 60..79,
// output streams: 90..94, gnoi: 95..98
constexpr int kVrfEngineSignal = 10;  // engine: a daemon tracing while signals arrive
constexpr int kVrfEngineBench = 19;   // bench/load_bench.sh (not a test, but it binds the paths)
// rpc: 20..39
constexpr int kVrfRpcServer = 20;    // server instances in the test process
constexpr int kVrfRpcDaemon = 21;    // the 30 functions against tracerouted-scripted
constexpr int kVrfRpcFake = 22;      // stand-in servers of the client tests
constexpr int kVrfRpcNoServer = 23;  // nothing listens there
constexpr int kVrfRpcSync = 24;      // synchronous start over RPC
constexpr int kVrfRpcNetns = 25;     // full trace through a namespace network
constexpr int kVrfRpcStartFail = 26; // daemon whose server path cannot be bound
constexpr int kVrfRpcExtChain = 30;      // group 7: probe history of a trace on a chain
constexpr int kVrfRpcExtLost = 31;       // group 7: a reader that falls behind
constexpr int kVrfRpcExtMalformed = 32;  // group 7: malformed requests
constexpr int kVrfRpcExtCalls = 33;      // group 7: completion and VRF
constexpr int kVrfRpcDefer = 34;         // synchronous starts in threads of their own
constexpr int kVrfRpcDeferServer = 35;   // deferred replies of a server in the test process
constexpr int kVrfRpcDeferOwner = 36;    // a deferred start acts for its sender
constexpr int kVrfRpcClientCalls = 37;  // stand-in server of the typed client calls
constexpr int kVrfRpcBench = 39;     // bench/ (not a test, but it binds the same paths)
constexpr int kVrfDiagCommands = 40;  // diagnostics: the traceroute debug commands
constexpr int kVrfDiagSelfTest = 41;  // diagnostics: the process self-tests
constexpr int kVrfDiagShell = 42;     // diagnostics: the shell's socket and devsh
// trctl: 50..59
constexpr int kVrfTrctlNoService = 50;  // nothing ever listens here
constexpr int kVrfTrctlNet = 51;        // daemon in the client namespace of a chain
constexpr int kVrfTrctlSilent = 52;     // a socket that never answers
constexpr int kVrfTrctlDemo = 53;       // scripts/demo.sh, run by tests/trctl/demo_test.sh
constexpr int kVrfTrctlSituation = 54;  // one chain per situation, beside Debian's traceroute
constexpr int kVrfTrctlMtr = 55;        // trctl mtr on a lossy hop
// soak and faults: 60..79
constexpr int kVrfSoak = 60;
constexpr int kVrfFaultLink = 61;
constexpr int kVrfFaultDestGone = 62;
constexpr int kVrfFaultClientGone = 63;
constexpr int kVrfFaultRestart = 64;
constexpr int kVrfFaultSyncBlocks = 65;
// security: 80..89
constexpr int kVrfSecReply = 80;       // reply addressing of a server in the test process
constexpr int kVrfSecLoopA = 81;       // two daemons a hostile sender tries to set on each other
constexpr int kVrfSecLoopB = 82;
constexpr int kVrfSecActivated = 83;   // socket activation
constexpr int kVrfSecRace = 84;        // a user racing the daemon for its server path
constexpr int kVrfSecClients = 85;     // client paths: pid namespaces, pre-created paths
constexpr int kVrfSecOwnership = 86;   // sessions of other users
constexpr int kVrfSecLeast = 87;       // the daemon as an unprivileged user with CAP_NET_RAW
// output streams: 90..94
constexpr int kVrfStreamsStdout = 90;      // stdout a pipe nobody reads
constexpr int kVrfStreamsStderr = 91;      // stderr a pipe nobody reads
constexpr int kVrfStreamsReaderGone = 92;  // stdout's reader goes away mid-trace
constexpr int kVrfStreamsFlood = 93;       // one rejected request repeated
// gnoi: 95..98
constexpr int kVrfGnoiNet = 95;     // the daemon of the chain's client namespace
constexpr int kVrfGnoiOther = 96;   // a second daemon, in a namespace of its own
constexpr int kVrfGnoiSilent = 97;  // a server socket that never answers
constexpr int kVrfGnoiBench = 98;   // bench/ (not a test, but it binds the same paths)
