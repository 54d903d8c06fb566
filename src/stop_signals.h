#pragma once
// The host's ways of stopping a job: SIGTERM (its cancel button), SIGINT and
// SIGHUP. Instead of dying where it stands, the job fails as on any other error:
// its partial output goes (console's fail cleanup), one error line, status 1.
//
// The signals are taken by a thread of their own with sigwait, not by a handler,
// so the failure runs as ordinary code: nothing of it has to be async-signal-safe.

// Blocks the three signals (and ignores SIGXFSZ, see there) in the calling thread, and so in every thread it starts
// from now on, and starts the thread that waits for them. Call it first thing in a
// command, before any other thread exists: a thread started earlier would keep the
// signals unblocked and die of them.
void stopOnSignals();
