#pragma once
// Once a job has opened every file it will use, it gives up every right it does
// not need for the rest of its run: the movie it parses is outside input, and the
// parsers and decoders under it (ours and FFmpeg's) are where a hostile movie
// would take over. From here on the process can read and write what it already
// holds open, compute, and end; it cannot open, create, remove or run anything by
// name, reach the network or another process, or signal or trace its host.
//
// Three kernel mechanisms, each covering what the others cannot:
// - an empty root (empty_root.h), where the kernel allows user namespaces: no
//   path but a few system folders exists, so not even a file's existence, size
//   or owner can be asked for;
// - Landlock (landlock_rules.h): no path may be opened or changed, no TCP port
//   bound or connected to, no abstract Unix socket or signal may leave the job.
// - seccomp (syscall_filter.h): only the system calls the jobs make are allowed;
//   every other one fails with EPERM, so a library that probes something falls back
//   (a thread's moves to other cores or NUMA nodes are answered as done, and not
//   done: the job stays on the cores the host started it on).
//
// What the job inherited from its host was closed when it started
// (inherited_descriptors.h). What stays the host's to limit is the job's share of
// the machine: its threads, its memory, its time (a cgroup's pids.max and
// memory.max, and a deadline).
//
// Landlock restricts the calling thread and the threads it starts afterwards, not
// threads already running, and the kernel makes no user namespace for a process
// with threads; so this is called while the job has one thread, and the
// stop-signal waiter (stop_signals.h) starts after it.
//
// A kernel without Landlock or seccomp (an old one, or an emulator such as
// qemu-user that implements neither) runs the job with whatever it offers. The
// environment variable KESTRUM_MEDIA_NO_SANDBOX=1 leaves the process unrestricted,
// for diagnosis only.

void enterSandbox();
