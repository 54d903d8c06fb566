#include "process/landlock_rules.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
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

// The two file-system rights the job keeps beneath a few folders; every other
// right the kernel knows is handled and granted nowhere.
constexpr uint64_t fsReadFile = 1ull << 2;
constexpr uint64_t fsReadDir = 1ull << 3;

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

long createRuleset(const RulesetAttributes& attributes, size_t size) {
    return ::syscall(SYS_landlock_create_ruleset, &attributes, size, 0);
}

// Every file-system right the running kernel knows, the ones newer than this
// program included (ABI 7 and on brought rights this table never named, such as
// connecting to a named Unix socket): each bit is offered to the kernel alone, and
// a ruleset that handles it can be made only if the kernel knows it. A right it
// knows but the job leaves unhandled would be the job's to use.
uint64_t handledFileRights(size_t size) {
    uint64_t rights = 0;
    for (int bit = 0; bit < 64; ++bit) {
        RulesetAttributes one;
        one.handledAccessFS = 1ull << bit;
        const long ruleset = createRuleset(one, size);
        if (ruleset < 0) continue;
        ::close(static_cast<int>(ruleset));
        rights |= one.handledAccessFS;
    }
    return rights;
}

// The size of the attributes the ABI knows: an older kernel refuses a larger one.
size_t attributesSize(int abi) {
    if (abi >= 6) return sizeof(RulesetAttributes);
    if (abi >= 4) return offsetof(RulesetAttributes, scoped);
    return offsetof(RulesetAttributes, handledAccessNet);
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

int restrictPathsAndNetwork(const std::vector<std::string>& readable) {
    const int abi = landlockABI();
    if (abi == 0) return 0;
    RulesetAttributes attributes;
    attributes.handledAccessFS = handledFileRights(attributesSize(abi));
    if (attributes.handledAccessFS == 0) return 0;
    if (abi >= 4) attributes.handledAccessNet = netBindTCP | netConnectTCP;
    if (abi >= 6) attributes.scoped = scopeAbstractUnixSocket | scopeSignal;
    const FileHandle ruleset(static_cast<int>(createRuleset(attributes, attributesSize(abi))));
    if (!ruleset) return 0;
    for (const std::string& folder : readable) allowReading(ruleset.get(), folder);
    if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0) return 0;
    return abi;
}
