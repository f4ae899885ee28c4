#include <pthread.h>

#include <csignal>

#include "shareunx.h"

namespace shareunx
{

namespace
{

void (*program_handler)(int);
volatile sig_atomic_t deferring;
volatile sig_atomic_t deferred_signal;

sigset_t fatal_set()
{
    sigset_t set{};
    sigemptyset(&set);
    for (const int sig : kFatalSignals)
        sigaddset(&set, sig);
    return set;
}

// The program's clean-up, with every fatal signal held back so that a
// second one waits until it is done, and the default action in place for
// the signal that the handler raises again: the end of the hold delivers
// it, here or on the return from the signal handler.
void end_by(int sig)
{
    const sigset_t fatal = fatal_set();
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &fatal, &old);
    struct sigaction by_default {
    };
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    sigaction(sig, &by_default, nullptr);
    program_handler(sig);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

extern "C" void dispatch_fatal_signal(int sig)
{
    if (deferring != 0) {
        deferred_signal = sig;
        return;
    }
    end_by(sig);
}

} // namespace

void catch_fatal_signals(void (*handler)(int))
{
    program_handler = handler;
    struct sigaction act {
    };
    act.sa_handler = dispatch_fatal_signal;
    // A second signal must not cut the handler's clean-up short: it waits,
    // and the handler stays in place for it (no SA_RESETHAND), so that one
    // that comes while signals are deferred is only noted too.
    act.sa_mask = fatal_set();
    for (const int sig : kFatalSignals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue; // keep what nohup and background jobs asked for
        sigaction(sig, &act, nullptr);
    }
    struct sigaction ignore {
    };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

void defer_fatal_signals()
{
    deferring = 1;
}

void act_on_deferred_signal()
{
    deferring = 0;
    if (deferred_signal != 0)
        end_by(deferred_signal);
}

} // namespace shareunx
