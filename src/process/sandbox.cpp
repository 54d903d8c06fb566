#include "process/sandbox.h"

#include <sys/prctl.h>

#include <cstdlib>
#include <ctime>
#include <cstring>

#include "process/empty_root.h"
#include "process/folders_read_inside.h"
#include "process/landlock_rules.h"
#include "process/syscall_filter.h"

#ifdef KESTRUM_SANITIZER_BUILD
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

bool turnedOff() {
    const char* value = std::getenv("KESTRUM_MEDIA_NO_SANDBOX");
    return value && std::strcmp(value, "1") == 0;
}

}  // namespace

void enterSandbox() {
    if (turnedOff()) return;
#ifdef KESTRUM_SANITIZER_BUILD
    // The sanitizers take what they will need for a report (the process's
    // mappings) while they still can.
    __sanitizer_sandbox_on_notify(nullptr);
#endif
    // Neither Landlock nor seccomp may be entered without it; and no program run
    // from here could gain rights by its set-user-ID bit or file capabilities.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return;
    // The C library reads the time zone (/etc/localtime) on the first local time
    // asked for, which the muxers do; read it while it can be opened.
    ::tzset();
    // Listed once, while /proc still shows the program's own path.
    const std::vector<std::string> folders = foldersReadInside();
    (void)enterEmptyRoot(folders);
    const bool landlocked = restrictPathsAndNetwork(folders) > 0;
    (void)filterSystemCalls(landlocked);
}
