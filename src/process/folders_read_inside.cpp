#include "process/folders_read_inside.h"

#include <unistd.h>

#include <climits>

std::vector<std::string> foldersReadInside() {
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
    // ThreadSanitizer's symbolizer finds the program through /proc/self/exe and
    // its mappings in /proc/self/maps at each report; in the empty root the
    // process's own folder of /proc stands there, and no other process's.
    folders.push_back("/proc/self");
#endif
    return folders;
}
