// Debug shell: a Unix stream socket at /tmp/kqproc-devshell.<pid> on which an engineer calls the
// process's registered global functions by name (client: devsh). Each connection has a thread of
// its own and each command runs in a further thread that the connection waits for; what a command
// prints on standard output goes back to the connection that called it.
#pragma once
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kqproc_devshell_parse.h"

// What the shell passes for each parameter of a registered function.
enum kqprocDevshellKind : uint8_t {
  KQ_DEVSH_INT,   // an integer argument of the command line, cut to the parameter's width
  KQ_DEVSH_TEXT,  // a text argument of the command line (const char *)
  KQ_DEVSH_OUT,   // not on the command line: the shell passes a variable and prints it after
};

// One argument as handed to a registered function's invoker, indexed by parameter position.
struct kqprocDevshellValue {
  int64_t num;
  const char *text;
};

using kqprocDevshellInvoke_t = int64_t (*)(const kqprocDevshellValue *in, int64_t *outs);

struct kqprocDevshellCmd {
  const char *name;
  const char *params;  // blank-separated parameter names, used to name the printed outputs
  uint8_t count;       // parameters, outputs included
  kqprocDevshellKind kinds[KQPROC_DEVSHELL_MAX_ARGS];
  uint8_t widths[KQPROC_DEVSHELL_MAX_ARGS];  // bytes of each output variable
  uint8_t resultWidth;                       // bytes of the result, 0 for void
  kqprocDevshellInvoke_t invoke;
};

// Adds a table of commands, which must live as long as the process. 0, or 1 when the registry is
// full. A name registered twice resolves to its first registration.
extern "C" int kqproc_devshell_register(const kqprocDevshellCmd *cmds, size_t count);
// The registered command of that name, or null.
const kqprocDevshellCmd *kqprocDevshellFind(const char *name);
// Creates a detached thread whose standard output goes where the caller's goes (its connection,
// when called from a command). 0 or an errno value, as pthread_create.
extern "C" int kqproc_devshell_thread_create(pthread_t *thread, void *(*start)(void *), void *arg);
// Removes the socket if this process made it. Async-signal-safe (crash handler).
extern "C" void kqproc_devshell_cleanup(void);
// The socket path of a process.
void kqprocDevshellPath(int pid, char *buf, size_t len);

// ---- Building a registry entry from a function's own signature ----
namespace kqprocDevshellDetail {

template <typename T>
constexpr kqprocDevshellKind kindOf() {
  if constexpr (std::is_pointer_v<T>) {
    using P = std::remove_pointer_t<T>;
    if constexpr (std::is_same_v<std::remove_cv_t<P>, char>) {
      static_assert(std::is_const_v<P>, "a text parameter must be const char *");
      return KQ_DEVSH_TEXT;
    } else {
      static_assert(std::is_integral_v<P> && !std::is_const_v<P>,
                    "an output parameter must point to an integer");
      return KQ_DEVSH_OUT;
    }
  } else {
    static_assert(std::is_integral_v<T>, "an input parameter must be an integer or a text");
    return KQ_DEVSH_INT;
  }
}

template <typename T>
struct Slot {
  using type = int64_t;  // unused for inputs
};
template <typename P>
struct Slot<P *> {
  using type = std::remove_cv_t<P>;
};

template <typename T>
T pass(const kqprocDevshellValue &v, typename Slot<T>::type &slot) {
  if constexpr (kindOf<T>() == KQ_DEVSH_TEXT) {
    return v.text;
  } else if constexpr (kindOf<T>() == KQ_DEVSH_OUT) {
    return &slot;
  } else if constexpr (std::is_same_v<T, bool>) {
    return v.num != 0;
  } else {
    return static_cast<T>(v.num);  // a narrower parameter receives the low bits
  }
}

template <typename T>
constexpr uint8_t widthOf() {
  if constexpr (kindOf<T>() == KQ_DEVSH_OUT) return sizeof(typename Slot<T>::type);
  return 0;
}

template <auto Fn, typename R, typename... A, size_t... I>
int64_t call(const kqprocDevshellValue *in, int64_t *outs, std::index_sequence<I...>) {
  std::tuple<typename Slot<A>::type...> slots{};
  int64_t rc = 0;
  if constexpr (std::is_void_v<R>) {
    Fn(pass<A>(in[I], std::get<I>(slots))...);
  } else {
    static_assert(std::is_integral_v<R>, "a command returns an integer or nothing");
    rc = static_cast<int64_t>(Fn(pass<A>(in[I], std::get<I>(slots))...));
  }
  ((outs[I] = static_cast<int64_t>(std::get<I>(slots))), ...);
  return rc;
}

template <auto Fn, typename R, typename... A>
constexpr kqprocDevshellCmd entry(R (*)(A...), const char *name, const char *params) {
  static_assert(sizeof...(A) <= KQPROC_DEVSHELL_MAX_ARGS, "too many parameters for the shell");
  kqprocDevshellCmd c{name, params, static_cast<uint8_t>(sizeof...(A)), {}, {}, 0, nullptr};
  size_t i = 0;
  ((c.kinds[i] = kindOf<A>(), c.widths[i] = widthOf<A>(), ++i), ...);
  if constexpr (!std::is_void_v<R>) c.resultWidth = sizeof(R);
  c.invoke = [](const kqprocDevshellValue *in, int64_t *outs) -> int64_t {
    return call<Fn, R, A...>(in, outs, std::index_sequence_for<A...>{});
  };
  return c;
}

}  // namespace kqprocDevshellDetail

// KQPROC_DEVSHELL_CMD(fn, "p1 p2 ..."): the registry entry of a global function.
#define KQPROC_DEVSHELL_CMD(fn, params) kqprocDevshellDetail::entry<&fn>(&fn, #fn, params)
