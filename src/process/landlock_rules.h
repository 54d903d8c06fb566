#pragma once
// The job's Landlock domain: every file-system right the kernel's Landlock knows
// is handled, and none is granted but reading the few system files named in
// landlock_rules.cpp; TCP bind and connect are handled with no port allowed;
// abstract Unix sockets and signals are scoped to the job.

// The kernel's Landlock ABI version, or 0 when it has none (or refuses it).
int landlockABI();

// Restricts the calling thread, and every thread it starts from now on. Needs
// no_new_privs. Returns the ABI version enforced, or 0 when nothing could be.
int restrictPathsAndNetwork();
