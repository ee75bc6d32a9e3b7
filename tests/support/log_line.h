// Parses the entries the logger writes to standard error:
//   <YYYY-MM-DDTHH:MM:SS.uuuuuuZ> <severity> [<component>] <file>:<line>: <text>
#pragma once
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

struct LogLine {
  int severity = 0;
  int component = 0;
  std::string file;
  int line = 0;
  std::string text;  // as written: newlines appear as the two characters "\n"
};

namespace logline_detail {

inline bool digitsAt(const std::string &s, size_t *pos, bool sign, int *value) {
  size_t start = *pos;
  if (sign && *pos < s.size() && s[*pos] == '-') ++*pos;
  size_t first = *pos;
  while (*pos < s.size() && isdigit(static_cast<unsigned char>(s[*pos]))) ++*pos;
  if (*pos == first || *pos - start > 10) return false;
  *value = atoi(s.substr(start, *pos - start).c_str());
  return true;
}

inline bool literalAt(const std::string &s, size_t *pos, const char *lit) {
  std::string l(lit);
  if (s.compare(*pos, l.size(), l) != 0) return false;
  *pos += l.size();
  return true;
}

}  // namespace logline_detail

// False when the line is not an entry in that form.
inline bool parseLogLine(const std::string &s, LogLine *out) {
  using namespace logline_detail;
  static const char kTime[] = "dddd-dd-ddTdd:dd:dd.ddddddZ";
  const size_t timeLen = sizeof kTime - 1;
  if (s.size() < timeLen) return false;
  for (size_t i = 0; i < timeLen; i++) {
    bool ok = kTime[i] == 'd' ? isdigit(static_cast<unsigned char>(s[i])) != 0 : s[i] == kTime[i];
    if (!ok) return false;
  }
  size_t pos = timeLen;
  LogLine l;
  if (!literalAt(s, &pos, " <") || !digitsAt(s, &pos, true, &l.severity) ||
      !literalAt(s, &pos, "> [") || !digitsAt(s, &pos, false, &l.component) ||
      !literalAt(s, &pos, "] ")) {
    return false;
  }
  size_t colon = s.find(':', pos);
  if (colon == std::string::npos) return false;
  l.file = s.substr(pos, colon - pos);
  pos = colon + 1;
  if (!digitsAt(s, &pos, false, &l.line) || !literalAt(s, &pos, ": ")) return false;
  l.text = s.substr(pos);
  *out = l;
  return true;
}

inline std::vector<std::string> splitLines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}
