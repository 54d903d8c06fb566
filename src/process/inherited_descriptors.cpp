#include "process/inherited_descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace {

constexpr int firstInherited = 3;

// For a kernel older than close_range (5.9): the descriptors the process holds, as
// /proc lists them, less the one that lists them.
void closeListed() {
    DIR* listing = ::opendir("/proc/self/fd");
    if (!listing) return;
    std::vector<int> open;
    while (const dirent* entry = ::readdir(listing)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && fd >= firstInherited && fd != ::dirfd(listing))
            open.push_back(static_cast<int>(fd));
    }
    ::closedir(listing);
    for (const int fd : open) ::close(fd);
}

void fillClosedStandard() {
    for (int fd = 0; fd < firstInherited; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is fd itself, since the ones below it are open.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

}  // namespace

void closeInheritedDescriptors() {
    if (::close_range(firstInherited, UINT_MAX, 0) != 0) closeListed();
    fillClosedStandard();
}
