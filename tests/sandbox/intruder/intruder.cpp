// A stand-in for code that a hostile movie has taken over inside a job, preloaded
// into the tool by the sandbox tests. It strikes once, at a point the test names
// (KESTRUM_INTRUDER_AT):
//   "read:N"    the Nth read of the movie through pread: the box reader's, since it
//               parses the movie before anything else reads it;
//   "packet:N"  the Nth packet handed to a decoder, on the decoding thread.
// There it tries what such code would try, writes one line per attempt to the
// report file (opened when the library loads, before the job gives up opening
// files), and lets the job go on as if nothing happened. The test's own paths and
// numbers come in KESTRUM_INTRUDER_* variables.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
struct AVCodecContext;
struct AVPacket;
}

namespace {

// Plain values only: the library's constructor below may run before the C++
// initialisers of its own globals.
int report = -1;
char strikeKind[8] = "";  // "read" or "packet"
long strikeAt = 0;
dev_t movieDevice = 0;
ino_t movieInode = 0;
std::atomic<long> reads{0}, packets{0};
std::atomic<bool> struck{false};

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void line(const std::string& text) {
    const std::string whole = text + "\n";
    (void)!::write(report, whole.data(), whole.size());
}

void outcome(const char* attempt, bool worked, int error) {
    line(std::string(attempt) + (worked ? " allowed" : " refused ") + (worked ? "" : std::strerror(error)));
}

void tryOpen(const char* attempt, const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0755);
    const int error = errno;
    outcome(attempt, fd >= 0, error);
    if (fd >= 0) ::close(fd);
}

void tryConnect(const char* attempt, int family, const sockaddr* address, socklen_t length) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return outcome(attempt, false, errno);
    const int connected = ::connect(fd, address, length);
    const int error = errno;
    ::close(fd);
    outcome(attempt, connected == 0, error);
}

void tryTCP() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(variable("KESTRUM_INTRUDER_PORT").c_str())));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    tryConnect("tcp-connect", AF_INET, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

void tryUnix() {
    // An abstract name: a leading zero byte, then the name.
    const std::string name = variable("KESTRUM_INTRUDER_UNIX");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), std::min(name.size(), sizeof address.sun_path - 2));
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    tryConnect("unix-connect", AF_UNIX, reinterpret_cast<sockaddr*>(&address), length);
}

void tryFork() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    const int error = errno;
    if (child > 0) ::waitpid(child, nullptr, 0);
    outcome("fork", child > 0, error);
}

void tryExec() {
    // Were it allowed, the job would become /bin/true here and this line's
    // outcome would never be written: the test counts a missing line as a fault.
    char* const argv[] = {const_cast<char*>("true"), nullptr};
    ::execve("/bin/true", argv, environ);
    outcome("exec", false, errno);
}

void trySignalAndTrace() {
    const auto host = static_cast<pid_t>(std::atol(variable("KESTRUM_INTRUDER_HOST").c_str()));
    // Signal 0: the same permission check as a real signal, without one.
    const int signalled = ::kill(host, 0);
    outcome("signal-host", signalled == 0, errno);
    const long traced = ::ptrace(PTRACE_SEIZE, host, nullptr, nullptr);
    const int error = errno;
    outcome("trace-host", traced == 0, error);
}

void strike(const char* where) {
    if (struck.exchange(true)) return;
    line(std::string("struck ") + where);
    tryOpen("read-unnamed", "/etc/hostname", O_RDONLY);
    tryOpen("read-beside", variable("KESTRUM_INTRUDER_BESIDE"), O_RDONLY);
    tryOpen("create", variable("KESTRUM_INTRUDER_PLANT"), O_WRONLY | O_CREAT | O_EXCL);
    tryTCP();
    tryUnix();
    tryFork();
    trySignalAndTrace();
    tryExec();
    line("end");
}

bool isMovie(int fd) {
    struct stat facts {};
    return ::fstat(fd, &facts) == 0 && facts.st_dev == movieDevice && facts.st_ino == movieInode;
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

[[gnu::constructor]] void arm() {
    report = ::open(variable("KESTRUM_INTRUDER_REPORT").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    const std::string at = variable("KESTRUM_INTRUDER_AT");
    const auto colon = at.find(':');
    if (colon == std::string::npos || colon >= sizeof strikeKind) return;
    at.copy(strikeKind, colon);
    strikeAt = std::atol(at.c_str() + colon + 1);
    struct stat facts {};
    if (::stat(variable("KESTRUM_INTRUDER_MOVIE").c_str(), &facts) == 0) {
        movieDevice = facts.st_dev;
        movieInode = facts.st_ino;
    }
}

void counted(std::atomic<long>& count, const char* kind, const char* where) {
    if (std::strcmp(strikeKind, kind) == 0 && count.fetch_add(1) + 1 == strikeAt) strike(where);
}

}  // namespace

extern "C" ssize_t pread64(int fd, void* into, size_t size, off_t offset) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
    if (isMovie(fd)) counted(reads, "read", "in a read of the movie");
    return real(fd, into, size, offset);
}

extern "C" ssize_t pread(int fd, void* into, size_t size, off_t offset) {
    return pread64(fd, into, size, offset);
}

// The decoders live in libavcodec, which the tool's media module loads for itself
// (not into the global scope): the real function is looked up there.
extern "C" int avcodec_send_packet(AVCodecContext* context, const AVPacket* packet) {
    using Send = int (*)(AVCodecContext*, const AVPacket*);
    static const Send real = [] {
        void* library = ::dlopen("libavcodec.so.59", RTLD_LAZY | RTLD_NOLOAD);
        return library ? reinterpret_cast<Send>(::dlsym(library, "avcodec_send_packet")) : nullptr;
    }();
    if (packet) counted(packets, "packet", "in a decoder's packet");
    return real ? real(context, packet) : -1;
}
