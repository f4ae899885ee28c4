#include "zt_thread.h"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>

#include "zt.h"

namespace zt
{

namespace
{

unsigned usable_cpus()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : static_cast<unsigned>(n);
}

} // namespace

unsigned thread_count(unsigned asked)
{
    const unsigned threads = asked == 0 ? usable_cpus() : asked;
    return threads < kMaxThreads ? threads : kMaxThreads;
}

int start_thread(pthread_t *thread, void *(*run)(void *), void *arg, const char *name)
{
    constexpr std::size_t kStack = std::size_t{256} << 10;
    // The thread takes the mask of the one that starts it.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        pthread_attr_setstacksize(&attr, kStack);
        rc = pthread_create(thread, &attr, run, arg);
        pthread_attr_destroy(&attr);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (rc != 0)
        return ZT_ERROR_NO_MEMORY;
#if defined(__GLIBC__)
    pthread_setname_np(*thread, name);
#else
    (void)name;
#endif
    return 0;
}

bool inherited(pid_t pid)
{
    return pid != 0 && pid != getpid();
}

} // namespace zt
