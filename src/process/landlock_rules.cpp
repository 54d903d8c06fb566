#include "process/landlock_rules.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "file_handle.h"

namespace {

// The kernel's interface, written out here rather than taken from the system's
// <linux/landlock.h>: the build machine's headers may be older than the kernel the
// tool runs on, and each newer ABI only appends fields and rights.
struct RulesetAttributes {
    uint64_t handledAccessFS = 0;   // ABI 1
    uint64_t handledAccessNet = 0;  // ABI 4
    uint64_t scoped = 0;            // ABI 6
};

struct [[gnu::packed]] PathBeneath {
    uint64_t allowedAccess;
    int32_t parentFD;
};

constexpr uint32_t createRulesetVersion = 1u << 0;
constexpr int rulePathBeneath = 1;

// File-system rights, by the ABI that brought them.
constexpr uint64_t fsReadFile = 1ull << 2;
constexpr uint64_t fsReadDir = 1ull << 3;
constexpr uint64_t fsRightsABI1 = (1ull << 13) - 1;  // execute .. make symbolic link
constexpr uint64_t fsRefer = 1ull << 13;             // ABI 2
constexpr uint64_t fsTruncate = 1ull << 14;          // ABI 3
constexpr uint64_t fsIoctlDev = 1ull << 15;          // ABI 5

constexpr uint64_t netBindTCP = 1ull << 0;     // ABI 4
constexpr uint64_t netConnectTCP = 1ull << 1;  // ABI 4

constexpr uint64_t scopeAbstractUnixSocket = 1ull << 0;  // ABI 6
constexpr uint64_t scopeSignal = 1ull << 1;              // ABI 6

#ifndef SYS_landlock_create_ruleset
// The same numbers on every architecture: they came after the tables were unified.
#define SYS_landlock_create_ruleset 444
#define SYS_landlock_add_rule 445
#define SYS_landlock_restrict_self 446
#endif

uint64_t handledFileRights(int abi) {
    uint64_t rights = fsRightsABI1;
    if (abi >= 2) rights |= fsRefer;
    if (abi >= 3) rights |= fsTruncate;
    if (abi >= 5) rights |= fsIoctlDev;
    return rights;
}

// The size of the attributes the ABI knows: an older kernel refuses a larger one.
size_t attributesSize(int abi) {
    if (abi >= 6) return sizeof(RulesetAttributes);
    if (abi >= 4) return offsetof(RulesetAttributes, scoped);
    return offsetof(RulesetAttributes, handledAccessNet);
}

// Folders whose files the job may still read, each for a library that reads it
// after the job's own files are open.
std::vector<std::string> readableFolders() {
    // glibc's sysconf(_SC_NPROCESSORS_CONF / _ONLN) lists this folder and reads its
    // "online" file; x265 sizes its thread pool with it, and a different count would
    // change the bytes it writes.
    // x265 also counts the cores of each NUMA node, through libnuma, which reads
    // each node's list of cores beneath the second folder: an x265 that could not
    // read them would find no core at all and encode without its thread pool.
    std::vector<std::string> folders{"/sys/devices/system/cpu", "/sys/devices/system/node"};
#ifdef KESTRUM_SANITIZER_BUILD
    // The sanitizers symbolize their reports in the process: they read the program,
    // the module and the libraries, so a report names functions and lines. Test
    // builds only; nothing the job reads lies beneath these folders.
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        std::string folder(self, static_cast<size_t>(length));
        folder.erase(folder.rfind('/'));
        folders.push_back(folder);
    }
    folders.push_back("/usr/lib");
    folders.push_back("/lib");
#endif
    return folders;
}

void allowReading(int ruleset, const std::string& folder) {
    const FileHandle where(folder, O_PATH | O_DIRECTORY);
    if (!where) return;  // not on this system: nothing to allow
    const PathBeneath rule{fsReadFile | fsReadDir, where.get()};
    (void)::syscall(SYS_landlock_add_rule, ruleset, rulePathBeneath, &rule, 0);
}

}  // namespace

int landlockABI() {
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, createRulesetVersion);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

int restrictPathsAndNetwork() {
    const int abi = landlockABI();
    if (abi == 0) return 0;
    RulesetAttributes attributes;
    attributes.handledAccessFS = handledFileRights(abi);
    if (abi >= 4) attributes.handledAccessNet = netBindTCP | netConnectTCP;
    if (abi >= 6) attributes.scoped = scopeAbstractUnixSocket | scopeSignal;
    const FileHandle ruleset(static_cast<int>(
        ::syscall(SYS_landlock_create_ruleset, &attributes, attributesSize(abi), 0)));
    if (!ruleset) return 0;
    for (const std::string& folder : readableFolders()) allowReading(ruleset.get(), folder);
    if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0) return 0;
    return abi;
}
