#pragma once
// The job's seccomp filter: an allow-list of the system calls the jobs make once
// their files are open (see syscall_filter.cpp for each one and why), for every
// thread of the process. Every other call fails with EPERM; clone3 fails with
// ENOSYS so that the C library falls back to clone, whose flags the filter can
// read. Needs no_new_privs.

// opensAllowed: whether openat may be called at all. Only when Landlock decides
// which paths it reaches; without Landlock nothing may be opened.
// Returns whether the filter is in force.
bool filterSystemCalls(bool opensAllowed);
