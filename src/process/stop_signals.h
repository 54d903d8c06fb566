#pragma once
// The host's ways of stopping a job: SIGTERM (its cancel button), SIGINT and
// SIGHUP. Instead of dying where it stands, the job fails as on any other error:
// its partial output goes (console's fail cleanup), one error line, status 1.
//
// The signals are taken by a thread of their own with sigwait, not by a handler,
// so the failure runs as ordinary code: nothing of it has to be async-signal-safe.

// Blocks the three signals (and ignores SIGXFSZ, see there) in the calling thread,
// and so in every thread it starts from now on. Call it first thing in a command,
// before any other thread exists: a thread started earlier would keep the signals
// unblocked and die of them. A signal that comes from here on waits, pending, for
// the waiter below.
void stopOnSignals();

// Starts the thread that waits for the three signals. Call it once the job is
// sandboxed (sandbox.h), so that this thread is as restricted as every other.
void startStopSignalWaiter();
