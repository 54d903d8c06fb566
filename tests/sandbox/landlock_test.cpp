// Landlock alone, without the seccomp filter in front of it: the rights it
// handles must include those of ABIs newer than the table of rights the program
// was written with. Connecting to a named Unix socket (the file-system right of
// bit 16) is the first of those: socket() works here, so only Landlock can stop it.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "kernel_support.h"
#include "process/landlock_rules.h"
#include "support/run.h"

namespace {

// Whether the kernel's Landlock knows the file-system right of this bit: a ruleset
// that handles an unknown right cannot be made.
bool kernelKnowsFileRight(int bit) {
    const uint64_t attributes[1] = {1ull << bit};
    const long ruleset = ::syscall(SYS_landlock_create_ruleset, attributes, sizeof attributes, 0);
    if (ruleset < 0) return false;
    ::close(static_cast<int>(ruleset));
    return true;
}

sockaddr_un named(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// In a child restricted by the job's Landlock rules: the error connecting to path
// met, or 0 when it connected.
int connectErrorInside(const std::string& path) {
    int result[2];
    if (::pipe(result) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        int error = -1;
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && restrictPathsAndNetwork({}) > 0) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const sockaddr_un address = named(path);
            error = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
        }
        (void)!::write(result[1], &error, sizeof error);
        ::_exit(0);
    }
    ::close(result[1]);
    int error = -1;
    if (::read(result[0], &error, sizeof error) != sizeof error) error = -1;
    ::close(result[0]);
    ::waitpid(child, nullptr, 0);
    return error;
}

TEST(Landlock, ARightNewerThanTheProgramsTableIsHandled) {
    if (landlockABI() == 0) GTEST_SKIP() << "this kernel offers no Landlock";
    constexpr int namedUnixSocketBit = 16;
    if (!kernelKnowsFileRight(namedUnixSocketBit)) GTEST_SKIP() << "this kernel's Landlock has no right of bit 16";

    const std::string path = makeTempDir() + "/listening.sock";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = named(path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);

    // Outside Landlock the connection is made: the socket is there to reach.
    const int outside = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(outside, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(outside);

    EXPECT_EQ(connectErrorInside(path), EACCES);
    ::close(listener);
}

}  // namespace
