#include "process/output_path.h"

#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "process/console.h"
#include "process/outside_remover.h"

namespace {

// The file this run created, for removal on failure. Written once before the
// armed flag is set; read by whichever thread fails, after it sees the flag.
struct CreatedOutput {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};
CreatedOutput created;
std::atomic<bool> armed{false};

// "cannot write out.mp4: permission denied": the system's text, in lower case
// where it begins with a capital word.
std::string cannotWrite(const std::string& output, int code) {
    std::string reason = std::strerror(code);
    if (reason.size() > 1 && std::islower(static_cast<unsigned char>(reason[1])))
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return "cannot write " + output + ": " + reason;
}

// Why what stands at output may not go, if it may not.
std::optional<std::string> refusal(const std::string& output, std::span<const JobInput> inputs) {
    // stat follows links: a link to the source, to a folder or to a device is
    // refused as what it points to.
    struct stat there {};
    if (::stat(output.c_str(), &there) != 0) return std::nullopt;  // nothing, or a dangling link
    if (S_ISDIR(there.st_mode)) return std::string("the output is a folder");
    if (!S_ISREG(there.st_mode)) return std::string("the output is not a regular file");
    for (const JobInput& input : inputs) {
        struct stat read {};
        if (::stat(input.path.c_str(), &read) == 0 && read.st_dev == there.st_dev && read.st_ino == there.st_ino)
            return "the output would replace " + input.what;
    }
    return std::nullopt;
}

}  // namespace

std::variant<FileHandle, std::string> createOutput(const std::string& output, std::span<const JobInput> inputs) {
    if (auto refused = refusal(output, inputs)) return *refused;
    // The entry itself goes only when it is a regular file or a link (the file a
    // link names stays): never a device or a folder put there since the look above.
    struct stat entry {};
    if (::lstat(output.c_str(), &entry) == 0 && (S_ISREG(entry.st_mode) || S_ISLNK(entry.st_mode)))
        ::unlink(output.c_str());
    // O_EXCL with O_CREAT never follows a link and never opens what stands there:
    // anything that took the name since the removal makes this fail.
    FileHandle file(::open(output.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file) {
        return cannotWrite(output, errno);
    }
    struct stat made {};
    if (::fstat(file.get(), &made) != 0) {
        const int code = errno;
        ::unlink(output.c_str());
        return cannotWrite(output, code);
    }
    created = CreatedOutput{output, made.st_dev, made.st_ino};
    // The sandbox takes the job's right to remove it; the remover keeps it.
    (void)startOutsideRemover(output, made.st_dev, made.st_ino);
    armed.store(true);
    setFailCleanup(removeCreatedOutput);
    return file;
}

int lookAtCreatedOutput() {
    if (const auto seen = lookFromOutside()) return *seen;
    struct stat there {};
    if (::stat(created.path.c_str(), &there) != 0) return errno;
    return there.st_dev == created.device && there.st_ino == created.inode ? 0 : -1;
}

void removeCreatedOutput() {
    if (!armed.exchange(false)) return;
    if (removeFromOutside()) return;
    struct stat there {};
    if (::lstat(created.path.c_str(), &there) == 0 && S_ISREG(there.st_mode) && there.st_dev == created.device &&
        there.st_ino == created.inode)
        ::unlink(created.path.c_str());
}
