#include "process/empty_root.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "file_handle.h"

namespace {

// Where the new root is put together: any folder of the old root will do, since
// the tmpfs mounted on it is seen by this mount namespace alone.
constexpr const char* buildingSite = "/tmp";

bool writeWhole(const std::string& path, const std::string& text) {
    const FileHandle file(path, O_WRONLY);
    return file && ::write(file.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// The job's own user and group stand for themselves inside, so the files it holds
// keep their owners, and nothing else maps.
bool mapOwnIDs(uid_t user, gid_t group) {
    return writeWhole("/proc/self/setgroups", "deny") &&
           writeWhole("/proc/self/uid_map", std::to_string(user) + " " + std::to_string(user) + " 1") &&
           writeWhole("/proc/self/gid_map", std::to_string(group) + " " + std::to_string(group) + " 1");
}

bool makeFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (::mkdir(path.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST) return false;
    return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

// The flags a bind of a mount must keep when made read-only: the kernel refuses a
// remount that would drop nosuid, nodev or noexec from what another namespace set.
unsigned long lockedFlags(int folder) {
    struct statvfs facts {};
    if (::fstatvfs(folder, &facts) != 0) return 0;
    unsigned long flags = 0;
    if (facts.f_flag & ST_NOSUID) flags |= MS_NOSUID;
    if (facts.f_flag & ST_NODEV) flags |= MS_NODEV;
    if (facts.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
    return flags;
}

// The folder open at source, read-only at the path beneath root where it stood.
// Bound through its descriptor, since the tmpfs at root may now cover the path.
bool bindReadOnly(const std::string& root, const std::string& folder, const FileHandle& source) {
    const std::string target = root + folder;
    const std::string from = "/proc/self/fd/" + std::to_string(source.get());
    if (!makeFolders(target)) return false;
    if (::mount(from.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) return false;
    return ::mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | lockedFlags(source.get()),
                   nullptr) == 0;
}

bool buildRoot(const std::string& root, const std::vector<std::string>& folders) {
    // Nothing done here reaches the host's mounts.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    // Each folder is taken hold of first: one the system lacks is simply not there.
    std::vector<std::pair<std::string, FileHandle>> sources;
    for (const std::string& folder : folders)
        if (FileHandle source(folder, O_PATH | O_DIRECTORY); source) sources.emplace_back(folder, std::move(source));
    if (::mount("tmpfs", root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=64k,mode=0755") != 0)
        return false;
    for (const auto& [folder, source] : sources)
        if (!bindReadOnly(root, folder, source)) return false;
    return ::mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
                   "size=64k,mode=0755") == 0;
}

// The new root becomes "/", and the old one is let go: no path leads back to it.
bool switchRoot(const std::string& root) {
    if (::chdir(root.c_str()) != 0) return false;
    if (::syscall(SYS_pivot_root, ".", ".") != 0) return false;
    if (::umount2(".", MNT_DETACH) != 0) return false;
    return ::chdir("/") == 0;
}

// The capabilities a new user namespace gives its first process are of no use to
// the job; none stays.
bool dropCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    return ::syscall(SYS_capset, &header, none) == 0;
}

}  // namespace

bool enterEmptyRoot(const std::vector<std::string>& folders) {
    const uid_t user = ::geteuid();
    const gid_t group = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    // From here on the job is in namespaces of its own; a step that fails leaves it
    // with less hidden, never with more reach than before.
    return mapOwnIDs(user, group) && buildRoot(buildingSite, folders) && switchRoot(buildingSite) && dropCapabilities();
}
