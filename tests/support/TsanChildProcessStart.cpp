// Linked into every test program of a ThreadSanitizer build only.
//
// QProcess starts its child through glibc's clone() with CLONE_VM | CLONE_VFORK: until it calls
// exec, the child runs in the parent's own memory on the starting thread's ThreadSanitizer state.
// ThreadSanitizer's clone() interception treats every clone as a fork: the child first runs the
// sanitizer's after-fork reset of thread and descriptor state, and its own calls are intercepted
// too. With shared memory that resets the parent's state: afterwards the parent's correctly
// locked accesses are reported as races and earlier stacks can no longer be restored.
//
// Dropping CLONE_VM here gives the child its own copy of memory, as a fork has, while
// CLONE_VFORK still holds the parent until the exec. QProcess learns of a failed start through a
// pipe, not through shared memory, so what it reports is unchanged.
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

extern "C" int __interceptor_clone(int (*fn)(void*), void* stack, int flags, void* arg, ...);

extern "C" __attribute__((visibility("default"))) int clone(int (*fn)(void*), void* stack, int flags,
                                                             void* arg, ...) {
  va_list rest;
  va_start(rest, arg);
  pid_t* parentTid = va_arg(rest, pid_t*);
  void* tls = va_arg(rest, void*);
  pid_t* childTid = va_arg(rest, pid_t*);
  va_end(rest);
  if (flags & CLONE_VFORK) flags &= ~CLONE_VM;
  return __interceptor_clone(fn, stack, flags, arg, parentTid, tls, childTid);
}
