// Untrusted bytes (session keys, VRF names) made safe for a terminal and for JSON consumers.
#pragma once
#include <string>
#include <string_view>

// Printable ASCII as it is; a backslash as "\\"; every other byte as "\xHH". No terminal
// escape sequence survives, and each byte takes a known number of columns.
std::string trctlPrintable(std::string_view s);
// The bytes as lower-case hex digits, two per byte: two keys that differ never look alike.
std::string trctlHex(std::string_view s);
