// Escaping of untrusted text for the terminal, and its hex form for JSON.
#include "trctl_text.h"

namespace {

// Both encoders walk their input byte by byte and share one helper that writes a byte as two hex
// digits, high nibble first.
constexpr char kHexDigits[] = "0123456789abcdef";

void appendHexByte(std::string *out, unsigned char c) {
  out->push_back(kHexDigits[c >> 4]);
  out->push_back(kHexDigits[c & 0xf]);
}

}  // namespace

std::string trctlPrintable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // Without the unsigned cast a byte above 0x7f could be negative, and c >> 4 would then index
    // outside kHexDigits.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      out.append("\\\\");
    } else if (c >= 0x20 && c < 0x7f) {
      out.push_back(ch);
    } else {
      out.append("\\x");
      appendHexByte(&out, c);
    }
  }
  return out;
}

std::string trctlHex(std::string_view s) {
  std::string out;
  out.reserve(2 * s.size());
  for (char ch : s) appendHexByte(&out, static_cast<unsigned char>(ch));
  return out;
}
