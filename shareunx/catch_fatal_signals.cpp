#include <csignal>

#include "shareunx.h"

namespace shareunx
{

void catch_fatal_signals(void (*handler)(int))
{
    struct sigaction act {
    };
    act.sa_handler = handler;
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
    sigaction(SIGXFSZ, &ignore, nullptr);
}

} // namespace shareunx
