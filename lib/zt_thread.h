// What the encoder's and the decoder's worker threads have in common.
#ifndef ZT_THREAD_H
#define ZT_THREAD_H

#include <pthread.h>

#include <atomic>

#include "zt.h"

namespace zt
{

// Thread counts above this mean this.
constexpr unsigned kMaxThreads = 256;

// From how many usable processors on threads pay.  The encoder's blocks
// are the same work on any thread, and the caller's share beyond them is
// small (28% at level 1, 5-8% above).  The decoder's chunks after the first
// cost 1.4-1.6 times the work of one thread, and the scan that cuts them is
// 19-21% of it on top: on two processors it was 1.5-1.8 times slower than
// one, and on N it would take 0.2 + 1.5 / N of the time, with each
// processor slowed by the others' work; from 4 on that is a gain.
constexpr unsigned kEncoderPaysFrom = 2;
constexpr unsigned kDecoderPaysFrom = 4;

// The threads that 0 means with `cpus` usable processors: all of them from
// pays_from on, else 1 (at most kMaxThreads).
unsigned threads_that_pay(unsigned cpus, unsigned pays_from);

// The threads a caller's count means: 0 is as many as pay, of the
// processors in the calling thread's CPU affinity as it is now (taskset,
// cgroups' cpusets), or each online one where the affinity cannot be read;
// counts above kMaxThreads mean kMaxThreads.
unsigned thread_count(unsigned asked, unsigned pays_from);

// Starts run(arg) on a thread with a small stack (and the static
// thread-local storage that the C library puts on it), blocking every
// signal, so that a program's handlers run on its own threads only; named
// `name` where ps and top can show it.  Answers 0, or ZT_ERROR_NO_MEMORY.
int start_thread(pthread_t *thread, void *(*run)(void *), void *arg, const char *name);

// Makes the fork generation count this process's forks from now on: called
// as each context is made, before it can hold anything of a process's
// threads.  False when that cannot be had (out of memory).
bool watch_forks();

// This process's fork generation: above that of each of its ancestors at
// the time they forked, so that a context stamped with it in one process is
// seen as inherited in every descendant, whatever process ID that has.
unsigned long fork_generation();

// Whether a stamp (0: none) was made in an ancestor of this process.
bool forked(unsigned long stamp);

// The fork generation of a context's call in progress, or 0: a child
// forked meanwhile by another thread has the context half changed, with
// the lock or a block that only that thread would let go.  An atomic, since
// the fork reads it as another thread would: a plain store before the
// call's work and one after it are one store to the compiler.
using CallStamp = std::atomic<unsigned long>;
// Stamps a call before any change it makes is seen, and clears the stamp
// after the last.
void call_begins(CallStamp *stamp);
void call_ends(CallStamp *stamp);
bool forked(const CallStamp &stamp);

// Around the library's waits for its threads, which are cancellation
// points: a pthread_cancel of the caller must not end it there, holding the
// context's lock or leaving its threads unjoined.  The request stays
// pending and acts at the caller's next cancellation point.
int cancellation_off(); // answers the state to put back
void cancellation_back(int state);

// For the tests: a function that a context calls where a test may hold a
// thread: when the caller has queued a block or handed out a chunk (and
// started the worker for it, if any), and when a worker or the caller has
// taken one to work on; never with the context's lock held.
enum class HookPoint { kQueued, kTakenByWorker, kTakenByCaller };
struct TestHook {
    void (*call)(void *arg, HookPoint point);
    void *arg;
};
void call_hook(const TestHook &hook, HookPoint point);
// Sets a context's hook, before its first call.
void encoder_set_hook(zt_encoder *e, const TestHook &hook);
void decoder_set_hook(zt_decoder *d, const TestHook &hook);

} // namespace zt

#endif
