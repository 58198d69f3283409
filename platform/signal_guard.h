// Cleanup when the operator or the system stops a program part way: SIGINT, SIGTERM and
// SIGHUP run one cleanup function, then end the program with the signal's own status. A
// signal the caller chose to ignore stays ignored.
#pragma once

// The cleanup runs inside a signal handler: it may only make async-signal-safe calls.
void signal_guard_arm(void (*cleanup)());

// Holds the three signals back (they wait, pending) until signal_guard_release, for steps
// that must not stop half way.
void signal_guard_hold();
void signal_guard_release();
