#include "zt_thread.h"

#include <dlfcn.h>
#include <link.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <atomic>
#include <cstddef>

namespace zt
{

namespace
{

// The library's one piece of process-wide state (with what registers its
// handler once), since a context cannot see a fork on its own: a process ID
// compared with getpid() is fooled by a descendant that is given the ID of
// an ancestor that has ended.  A child of fork() advances the count before
// any thread of its own runs, so a descendant's count is above every
// ancestor's at its fork, and a stamp compared with it tells a context's
// process from every other.
std::atomic<unsigned long> generation{1};
pthread_once_t watch_once = PTHREAD_ONCE_INIT;
bool watching = false;

void count_fork()
{
    generation.fetch_add(1, std::memory_order_relaxed);
}

void watch()
{
    watching = pthread_atfork(nullptr, nullptr, count_fork) == 0;
}

unsigned usable_cpus()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : static_cast<unsigned>(n);
}

// The thread-local storage of every module loaded now, with room for each
// one's alignment: more than a new thread's stack holds of it where a
// module was loaded later, but never less.
std::size_t every_modules_tls()
{
    std::size_t total = 0;
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *sum) {
            for (unsigned k = 0; k < info->dlpi_phnum; ++k) {
                const ElfW(Phdr) &header = info->dlpi_phdr[k];
                if (header.p_type == PT_TLS)
                    *static_cast<std::size_t *>(sum) += header.p_memsz + header.p_align;
            }
            return 0;
        },
        &total);
    return total;
}

// What a new thread's stack must hold besides the thread's own use: glibc
// carves the static thread-local storage out of it (that of the modules
// loaded at start, and of those loaded later that use the static model;
// the others' storage lies elsewhere), and says how much that is with the
// guard page and its least stack.
std::size_t stack_overhead(const pthread_attr_t *attr)
{
#if defined(__GLIBC__)
    using MinStack = std::size_t (*)(const pthread_attr_t *);
    if (void *symbol = dlsym(RTLD_DEFAULT, "__pthread_get_minstack"))
        return reinterpret_cast<MinStack>(symbol)(attr);
#endif
    (void)attr;
    return every_modules_tls();
}

// A new thread's start: it names itself, which needs no write to /proc (a
// chroot may have none, a PID namespace another process's, and the writes
// would vary a program's system calls with the workers it starts), and
// then lets its starter go on, so that it bears its name from the start.
struct Start {
    void *(*run)(void *);
    void *arg;
    const char *name;
    sem_t named;
};

void *start_named(void *arg)
{
    auto *start = static_cast<Start *>(arg);
    void *(*const run)(void *) = start->run;
    void *const run_arg = start->arg;
#if defined(__linux__)
    prctl(PR_SET_NAME, start->name);
#endif
    sem_post(&start->named); // start is gone after this
    return run(run_arg);
}

} // namespace

unsigned threads_that_pay(unsigned cpus, unsigned pays_from)
{
    if (cpus < pays_from)
        return 1;
    return cpus < kMaxThreads ? cpus : kMaxThreads;
}

unsigned thread_count(unsigned asked, unsigned pays_from)
{
    if (asked == 0)
        return threads_that_pay(usable_cpus(), pays_from);
    return asked < kMaxThreads ? asked : kMaxThreads;
}

int start_thread(pthread_t *thread, void *(*run)(void *), void *arg, const char *name)
{
    // What the workers need, on top of what the C library puts on the
    // stack, so that a program that runs on one thread runs on several.
    constexpr std::size_t kStack = std::size_t{256} << 10;
    // The wait for the new thread is a cancellation point: none in the
    // library, where the context would be left half changed.
    const int cancel = cancellation_off();
    // The thread takes the mask of the one that starts it.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    Start start{run, arg, name, {}};
    sem_init(&start.named, 0, 0);
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        pthread_attr_setstacksize(&attr, kStack + stack_overhead(&attr));
        rc = pthread_create(thread, &attr, start_named, &start);
        pthread_attr_destroy(&attr);
    }
    // No signal can break the wait: all are blocked.
    if (rc == 0)
        sem_wait(&start.named);
    sem_destroy(&start.named);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    cancellation_back(cancel);
    return rc != 0 ? ZT_ERROR_NO_MEMORY : 0;
}

bool watch_forks()
{
    pthread_once(&watch_once, watch);
    return watching;
}

unsigned long fork_generation()
{
    return generation.load(std::memory_order_relaxed);
}

bool forked(unsigned long stamp)
{
    return stamp != 0 && stamp != fork_generation();
}

void call_begins(CallStamp *stamp)
{
    stamp->store(fork_generation(), std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
}

void call_ends(CallStamp *stamp)
{
    stamp->store(0, std::memory_order_release);
}

bool forked(const CallStamp &stamp)
{
    return forked(stamp.load(std::memory_order_relaxed));
}

int cancellation_off()
{
    int old = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
    return old;
}

void cancellation_back(int state)
{
    int ignored = 0;
    pthread_setcancelstate(state, &ignored);
}

void call_hook(const TestHook &hook, HookPoint point)
{
    if (hook.call != nullptr)
        hook.call(hook.arg, point);
}

} // namespace zt
