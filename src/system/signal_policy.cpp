// SPDX-License-Identifier: MIT
#include "system/signal_policy.hpp"

#include <initializer_list>

void ignore_caller_signals()
{
    // A caller's ^Z would stop root's run between a check and the action
    // for as long as they liked. A standard error that is a pipe without a
    // reader, or a file beyond the size limit, must fail a write, not end
    // the run before its log line; so must an interval timer the caller
    // armed, which survives exec. tarvik uses no timer of its own.
    for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGXFSZ, SIGALRM, SIGVTALRM, SIGPROF})
        signal(sig, SIG_IGN);
    // An ignored SIGCHLD would reap the helpers before they are waited for.
    signal(SIGCHLD, SIG_DFL);
}

sigset_t signals_held_per_entry()
{
    // Once we are root in full only the terminal's signals reach us: they
    // need no permission. No limit sends SIGXCPU either: root's CPU limit
    // is unlimited, or at its hard limit, where the kernel kills instead;
    // the real-time limit applies to real-time policies only, and root's
    // is the normal one.
    sigset_t terminal;
    sigemptyset(&terminal);
    for (int sig : {SIGINT, SIGQUIT, SIGHUP})
        sigaddset(&terminal, sig);
    return terminal;
}
