/*
 * Routes fatal signals through one dispatcher that passes them to the program's handler. Between
 * defer_fatal_signals and act_on_deferred_signal it only notes the number, a later signal
 * replacing an earlier one. The noted signal is then handled in the caller's normal flow.
 */
#include <csignal>

#include "shareunx.h"

namespace shareunx
{

namespace
{

void (*program_handler)(int);
volatile sig_atomic_t deferring;
volatile sig_atomic_t deferred_signal;

extern "C" void dispatch_fatal_signal(int sig)
{
    if (deferring != 0) {
        deferred_signal = sig;
        return;
    }
    program_handler(sig);
}

} // namespace

void catch_fatal_signals(void (*handler)(int))
{
    program_handler = handler;
    struct sigaction act {
    };
    act.sa_handler = dispatch_fatal_signal;
    act.sa_flags = static_cast<int>(SA_RESETHAND);
    // A second signal must not cut the handler's clean-up short.
    sigemptyset(&act.sa_mask);
    for (const int sig : kFatalSignals)
        sigaddset(&act.sa_mask, sig);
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
    // A write past the file size limit then fails with EFBIG instead of killing the process.
    sigaction(SIGXFSZ, &ignore, nullptr);
}

void defer_fatal_signals()
{
    deferring = 1;
}

void act_on_deferred_signal()
{
    // Cleared before the test: a signal landing between the two goes straight to the handler; in
    // the other order it would be noted and lost.
    deferring = 0;
    if (deferred_signal != 0)
        program_handler(deferred_signal);
}

} // namespace shareunx
