#include "process/outside_remover.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <mutex>
#include <utility>

namespace {

constexpr char lookWord = 's';
constexpr char removeWord = 'r';
constexpr char doneWord = 'd';

// The job's end of the socket pair, and the lock that keeps one question and its
// answer from crossing another's.
std::mutex talking;
int remover = -1;

// One byte each way. The job sends without SIGPIPE: a remover killed from
// outside must not take the job down before its error line.
bool sendByte(int fd, char byte) {
    ssize_t n;
    do n = ::send(fd, &byte, 1, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == 1;
}

bool receiveByte(int fd, char& byte) {
    ssize_t n;
    do n = ::read(fd, &byte, 1);
    while (n < 0 && errno == EINTR);
    return n == 1;
}

// A look's answer: one signed byte, since every error number fits in one.
bool sendAnswer(int fd, int answer) {
    return sendByte(fd, static_cast<char>(static_cast<signed char>(answer)));
}

int lookAt(const char* path, dev_t device, ino_t inode) {
    struct stat there {};
    if (::stat(path, &there) != 0) return errno;
    return there.st_dev == device && there.st_ino == inode ? 0 : -1;
}

// The child's whole life, after fork: only async-signal-safe calls, since the job
// may have had other threads when it forked.
[[noreturn]] void serve(int fd, const char* path, dev_t device, ino_t inode) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) ::sigaction(signal, &ignore, nullptr);
    // Nothing but its socket: the job's files (standard output above all) stay
    // the job's alone.
    ::close_range(0, static_cast<unsigned>(fd) - 1, 0);
    ::close_range(static_cast<unsigned>(fd) + 1, UINT_MAX, 0);
    // No core dump, and no reading of its memory by its own kind.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

    char word = 0;
    while (receiveByte(fd, word) && word == lookWord)
        if (!sendAnswer(fd, lookAt(path, device, inode))) ::_exit(0);
    if (word == removeWord) {
        struct stat there {};
        if (::lstat(path, &there) == 0 && S_ISREG(there.st_mode) && there.st_dev == device && there.st_ino == inode)
            ::unlink(path);
        (void)sendByte(fd, doneWord);
    }
    ::_exit(0);
}

}  // namespace

// fd moved above the standard descriptors: a host that started the job with one of
// them closed must not find the socket in its place (encode would read its
// pictures from it).
int aboveStandard(int fd) {
    if (fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

bool startOutsideRemover(const std::string& path, dev_t device, ino_t inode) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    ends[0] = aboveStandard(ends[0]);
    ends[1] = aboveStandard(ends[1]);
    if (ends[0] < 0 || ends[1] < 0) {
        if (ends[0] >= 0) ::close(ends[0]);
        if (ends[1] >= 0) ::close(ends[1]);
        return false;
    }
    const char* name = path.c_str();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        serve(ends[1], name, device, inode);
    }
    ::close(ends[1]);
    if (child < 0) {
        ::close(ends[0]);
        return false;
    }
    std::lock_guard lock(talking);
    remover = ends[0];
    return true;
}

std::optional<int> lookFromOutside() {
    std::lock_guard lock(talking);
    char answer = 0;
    if (remover < 0 || !sendByte(remover, lookWord) || !receiveByte(remover, answer)) return std::nullopt;
    return static_cast<signed char>(answer);
}

bool removeFromOutside() {
    std::lock_guard lock(talking);
    const int fd = std::exchange(remover, -1);
    if (fd < 0) return false;
    char answer = 0;
    // The answer comes once the file is gone; the end of the socket instead means
    // the child is gone too, and there is nothing more to wait for.
    if (sendByte(fd, removeWord)) (void)receiveByte(fd, answer);
    return true;
}
