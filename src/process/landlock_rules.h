#pragma once
// The job's Landlock domain: every file-system right the kernel's Landlock knows
// is handled, and none is granted but reading the files beneath a few system
// folders (folders_read_inside.h); TCP bind and connect are handled with no port
// allowed; abstract Unix sockets and signals are scoped to the job.
#include <string>
#include <vector>

// The kernel's Landlock ABI version, or 0 when it has none (or refuses it).
int landlockABI();

// Restricts the calling thread, and every thread it starts from now on, to reading
// beneath the readable folders. Needs no_new_privs. Returns the ABI version
// enforced, or 0 when nothing could be.
int restrictPathsAndNetwork(const std::vector<std::string>& readable);
