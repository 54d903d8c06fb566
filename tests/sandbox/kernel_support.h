#pragma once
#include <filesystem>
#include <string>

#include "process/landlock_rules.h"

// The sandbox needs both mechanisms of the kernel; without either (an old kernel,
// or qemu-user, which implements neither) the job runs unrestricted by design.
// Empty when both are there, else which one is missing.
inline std::string missingKernelSupport() {
    if (landlockABI() == 0) return "this kernel offers no Landlock";
    if (!std::filesystem::exists("/proc/sys/kernel/seccomp/actions_avail")) return "this kernel offers no seccomp filter";
    return "";
}
