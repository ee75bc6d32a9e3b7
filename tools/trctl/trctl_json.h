// trctl's JSON: documents built as nlohmann::json values (with JSON_NOEXCEPTION, nothing throws)
// and written compactly, invalid UTF-8 replaced so that any key yields a valid document.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

using trctlJson = nlohmann::json;

// One line of compact JSON; bytes that are not valid UTF-8 become U+FFFD.
std::string trctlJsonText(const trctlJson &j);
// Writes the document and a newline to out, and flushes it (JSON lines are read as they come).
void trctlJsonPrint(FILE *out, const trctlJson &j);
// Adds a session key: "owner" and "name" as text, "index_hex" and "name_hex" as their bytes in
// hex, since the replaced text of two different keys may read the same.
void trctlJsonKey(trctlJson &j, const char *index, const char *name);
