#pragma once
// Landlock keeps a job from opening any path, but not from asking what is there:
// stat of any path still tells whether a file exists, its size, owner and times
// (a key in the user's home, another process's folder under /proc). So, where the
// kernel lets it, the job moves into a user namespace of its own and a mount
// namespace whose root is an empty folder, holding only read-only binds of the
// system folders its libraries read from then on (folders, from
// folders_read_inside.h). No other
// path exists there, and the job keeps no capability in the namespace it made.
//
// It must be called while the job has one thread (the kernel refuses a user
// namespace to a process with more), once every file the job uses is open, and
// before Landlock and seccomp (sandbox.h). Where the kernel refuses (a container's
// own filter, a sysctl, an emulator's threads), nothing changes and the job runs
// with the rest of its sandbox; the output's remover (outside_remover.h), started
// before, stays where paths are.
//
// Returns whether the job now has the empty root.
#include <string>
#include <vector>

bool enterEmptyRoot(const std::vector<std::string>& folders);
