// What the encoder's and the decoder's worker threads have in common.
#ifndef ZT_THREAD_H
#define ZT_THREAD_H

#include <pthread.h>
#include <sys/types.h>

namespace zt
{

// Thread counts above this mean this.
constexpr unsigned kMaxThreads = 256;

// The threads a caller's count means: 0 is one for each processor this
// process may run on (taskset, cgroups' cpusets), or each online one where
// the affinity cannot be read; counts above kMaxThreads mean kMaxThreads.
unsigned thread_count(unsigned asked);

// Starts run(arg) on a thread with a small stack, blocking every signal, so
// that a program's handlers run on its own threads only; named `name` where
// ps and top can show it.  Answers 0, or ZT_ERROR_NO_MEMORY.
int start_thread(pthread_t *thread, void *(*run)(void *), void *arg, const char *name);

// Whether workers started in process `pid` (0: none started) belong to
// another process: a child of fork() has the context but not its threads.
bool inherited(pid_t pid);

} // namespace zt

#endif
