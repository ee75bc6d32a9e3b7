// Registry of the debug shell: a fixed array of command tables, each added once at start-up.
#include "kqproc_devshell_registry.h"

#include <pthread.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kMaxTables = 16;

struct Table {
  const kqprocDevshellCmd *cmds;
  size_t count;
};

pthread_mutex_t registryLock = PTHREAD_MUTEX_INITIALIZER;
Table tables[kMaxTables];
int tableCount = 0;

int inputCount(const kqprocDevshellCmd *cmd) {
  int n = 0;
  for (int i = 0; i < cmd->count; i++) n += cmd->kinds[i] != KQ_DEVSH_OUT;
  return n;
}

// Copies the blank-separated word i of params (or "argN") into buf.
void paramName(const kqprocDevshellCmd *cmd, int i, char *buf, size_t len) {
  const char *p = cmd->params != nullptr ? cmd->params : "";
  for (int word = 0; *p != '\0'; word++) {
    while (*p == ' ') p++;
    const char *end = p;
    while (*end != '\0' && *end != ' ') end++;
    if (word == i && end > p) {
      snprintf(buf, len, "%.*s", static_cast<int>(end - p), p);
      return;
    }
    p = end;
  }
  snprintf(buf, len, "arg%d", i + 1);
}

// The value as the hexadecimal form of its own width.
uint64_t asWidth(int64_t v, uint8_t width) {
  if (width == 0 || width >= 8) return static_cast<uint64_t>(v);
  return static_cast<uint64_t>(v) & ((UINT64_C(1) << (width * 8)) - 1);
}

}  // namespace

extern "C" int kqproc_devshell_register(const kqprocDevshellCmd *cmds, size_t count) {
  pthread_mutex_lock(&registryLock);
  int rc = 1;
  if (tableCount < kMaxTables && cmds != nullptr) {
    tables[tableCount++] = {cmds, count};
    rc = 0;
  }
  pthread_mutex_unlock(&registryLock);
  return rc;
}

const kqprocDevshellCmd *kqprocDevshellFind(const char *name) {
  const kqprocDevshellCmd *found = nullptr;
  pthread_mutex_lock(&registryLock);
  for (int t = 0; t < tableCount && found == nullptr; t++) {
    for (size_t i = 0; i < tables[t].count; i++) {
      if (strcmp(tables[t].cmds[i].name, name) == 0) {
        found = &tables[t].cmds[i];
        break;
      }
    }
  }
  pthread_mutex_unlock(&registryLock);
  return found;
}

void kqprocDevshellPrintNames(void) {
  pthread_mutex_lock(&registryLock);
  for (int t = 0; t < tableCount; t++) {
    for (size_t i = 0; i < tables[t].count; i++) printf("%s\n", tables[t].cmds[i].name);
  }
  pthread_mutex_unlock(&registryLock);
}

int kqprocDevshellBind(const kqprocDevshellCmd *cmd, const kqprocDevshellCall *call,
                       kqprocDevshellValue *values, char *err, size_t errLen) {
  int wanted = inputCount(cmd);
  if (call->argc != wanted) {
    snprintf(err, errLen, "error: %s takes %d argument%s, got %d", cmd->name, wanted,
             wanted == 1 ? "" : "s", call->argc);
    return 1;
  }
  int next = 0;
  for (int i = 0; i < cmd->count; i++) {
    values[i] = {0, nullptr};
    if (cmd->kinds[i] == KQ_DEVSH_OUT) continue;
    const kqprocDevshellArg &arg = call->args[next++];
    bool wantText = cmd->kinds[i] == KQ_DEVSH_TEXT;
    if (wantText != (arg.type == KQ_ARG_TEXT)) {
      char name[32];
      paramName(cmd, i, name, sizeof name);
      snprintf(err, errLen, "error: %s: argument %d (%s) must be %s", cmd->name, next, name,
               wantText ? "a text in double quotes" : "an integer");
      return 1;
    }
    if (wantText) {
      values[i].text = kqprocDevshellArgText(call, next - 1);
    } else {
      values[i].num = arg.num;
    }
  }
  return 0;
}

void kqprocDevshellPrintResults(const kqprocDevshellCmd *cmd, const int64_t *outs, int64_t result) {
  for (int i = 0; i < cmd->count; i++) {
    if (cmd->kinds[i] != KQ_DEVSH_OUT) continue;
    char name[32];
    paramName(cmd, i, name, sizeof name);
    printf("%s = %" PRId64 " (0x%" PRIx64 ")\n", name, outs[i], asWidth(outs[i], cmd->widths[i]));
  }
  printf("value = %" PRId64 " (0x%" PRIx64 ")\n", result, asWidth(result, cmd->resultWidth));
}
