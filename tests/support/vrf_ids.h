// VRF ids used by tests that start daemons. Server socket paths are per VRF id and shared by
// every namespace, so tests that may run side by side never share one.
#pragma once

constexpr int kVrfStartupParse = 5;    // start-up tests (the daemon exits before serving)
constexpr int kVrfStartupIdle = 6;     // start-up tests where the daemon keeps running
