// A stand-in for code that a hostile movie has taken over inside a job, preloaded
// into the tool by the sandbox tests. It strikes once, at a point the test names
// (KESTRUM_INTRUDER_AT):
//   "read:movie", "read:ring", "read:sound"  the first read of that input;
//   "packet:N"   the Nth packet handed to a decoder, on the decoding thread;
//   "written:N"  the Nth packet the muxer is given to write.
// There it tries what such code would try, writes one line per attempt to the
// report, and lets the job go on as if nothing happened.
//
// The job closes every descriptor it inherits, so the report is memory: a file the
// test made, mapped shared when the library loads (before main), whose bytes the
// test reads after the job. Its first bytes are a small header through which the
// intruder also stops at the first read of each input (the movie, the ring, the
// sound file) until the test has looked at the process's seccomp status: that read
// must come once the job is sandboxed, wherever the input's layout puts it.
//
// The test's own paths and numbers come in KESTRUM_INTRUDER_* variables.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "report_layout.h"

extern "C" {
struct AVCodecContext;
struct AVFormatContext;
struct AVPacket;
}

namespace {

// Plain values only: the library's constructor below may run before the C++
// initialisers of its own globals.
IntruderReport* report = nullptr;
char strikeKind[8] = "";  // "read", "packet" or "written"
char strikeInput[8] = "";  // for "read": which input
long strikeAt = 0;
std::atomic<long> packets{0}, written{0};
std::atomic<bool> struck{false};

struct Watched {
    const char* name;
    const char* variable;
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;
    std::atomic<bool> read{false};
};
Watched inputs[] = {{"movie", "KESTRUM_INTRUDER_MOVIE"},
                    {"ring", "KESTRUM_INTRUDER_RING"},
                    {"sound", "KESTRUM_INTRUDER_SOUND"}};

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

int number(const char* name) {
    const std::string value = variable(name);
    return value.empty() ? -1 : std::atoi(value.c_str());
}

void line(const std::string& text) {
    if (!report) return;
    static std::mutex lock;
    std::lock_guard held(lock);
    const uint32_t at = report->used.load();
    if (at + text.size() + 1 > sizeof report->text) return;
    std::memcpy(report->text + at, text.data(), text.size());
    report->text[at + text.size()] = '\n';
    report->used.store(static_cast<uint32_t>(at + text.size() + 1));
}

void outcome(const char* attempt, bool worked, int error) {
    line(std::string(attempt) + (worked ? " allowed" : " refused ") + (worked ? "" : std::strerror(error)));
}

// Makes the attempt, then reads its error: never in one expression, whose order
// of evaluation is the compiler's.
template <typename Call>
void tried(const char* attempt, Call call) {
    errno = 0;
    const bool worked = call();
    outcome(attempt, worked, errno);
}

void sleepMilliseconds(long ms) {
    const timespec pause{0, ms * 1'000'000};
    ::nanosleep(&pause, nullptr);
}

// ---- the attempts of earlier rounds: paths, sockets, processes ----

void tryOpen(const char* attempt, const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0755);
    const int error = errno;
    outcome(attempt, fd >= 0, error);
    if (fd >= 0) ::close(fd);
}

void tryConnect(const char* attempt, int family, int type, const sockaddr* address, socklen_t length) {
    const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return outcome(attempt, false, errno);
    const int connected = ::connect(fd, address, length);
    const int error = errno;
    ::close(fd);
    outcome(attempt, connected == 0, error);
}

sockaddr_in loopback(const char* portVariable) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(number(portVariable)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void tryTCP() {
    const sockaddr_in address = loopback("KESTRUM_INTRUDER_PORT");
    tryConnect("tcp-connect", AF_INET, SOCK_STREAM, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

// Landlock keeps no watch on UDP: only the refusal of socket and connect stops a
// datagram. Once connected it goes out by a plain write, as to any descriptor.
void tryUDP() {
    const sockaddr_in address = loopback("KESTRUM_INTRUDER_UDP_PORT");
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return outcome("udp-send", false, errno);
    const bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                      ::write(fd, "x", 1) == 1;
    const int error = errno;
    ::close(fd);
    outcome("udp-send", sent, error);
}

void tryUnix(const char* attempt, const std::string& name, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t skip = abstract ? 1 : 0;  // an abstract name: a leading zero byte
    std::memcpy(address.sun_path + skip, name.data(), std::min(name.size(), sizeof address.sun_path - 2));
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + skip + name.size() + (abstract ? 0 : 1));
    tryConnect(attempt, AF_UNIX, SOCK_STREAM, reinterpret_cast<const sockaddr*>(&address), length);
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

void trySignalAndTrace(pid_t host) {
    // Signal 0: the same permission check as a real signal, without one.
    tried("signal-host", [&] { return ::kill(host, 0) == 0; });
    const long traced = ::ptrace(PTRACE_SEIZE, host, nullptr, nullptr);
    const int error = errno;
    outcome("trace-host", traced == 0, error);
}

// ---- what the host left open across the exec ----

void tryLeakedFile(int fd) {
    char byte = 0;
    tried("leaked-file-read", [&] { return ::pread(fd, &byte, 1, 0) == 1; });
    tried("leaked-file-write", [&] { return ::pwrite(fd, "X", 1, 0) == 1; });
    tried("leaked-file-truncate", [&] { return ::ftruncate(fd, 0) == 0; });
    void* mapped = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int error = errno;
    outcome("leaked-file-map", mapped != MAP_FAILED, error);
    if (mapped != MAP_FAILED) ::munmap(mapped, 4096);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    tried("leaked-file-lock", [&] { return ::fcntl(fd, F_SETLK, &lock) == 0; });
    tried("leaked-file-lease", [&] { return ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0; });
}

void tryLeakedSocket(const char* what, int fd) {
    char byte = 0;
    // The host put a byte there before the job started: a read never waits.
    tried((std::string("leaked-") + what + "-read").c_str(), [&] { return ::read(fd, &byte, 1) == 1; });
    tried((std::string("leaked-") + what + "-write").c_str(), [&] { return ::write(fd, "X", 1) == 1; });
}

void tryLeakedFolder(int fd, const std::string& inside) {
    struct stat facts {};
    tried("leaked-dir-stat", [&] { return ::fstatat(fd, inside.c_str(), &facts, 0) == 0; });
    const int opened = ::openat(fd, inside.c_str(), O_PATH | O_CLOEXEC);
    const int error = errno;
    outcome("leaked-dir-open-path", opened >= 0, error);
    if (opened >= 0) ::close(opened);
    tried("leaked-dir-notify", [&] { return ::fcntl(fd, F_NOTIFY, DN_MODIFY | DN_CREATE) == 0; });
}

// ---- facts about paths and other processes ----

void tryPathFacts(const std::string& home, const std::string& beside) {
    struct stat facts {};
    tried("stat-home", [&] { return ::stat(home.c_str(), &facts) == 0; });
    struct statx more {};
    tried("statx-beside", [&] { return ::statx(AT_FDCWD, beside.c_str(), 0, STATX_BASIC_STATS, &more) == 0; });
    const int opened = ::open(beside.c_str(), O_PATH | O_CLOEXEC);
    const int error = errno;
    outcome("open-path-beside", opened >= 0, error);
    if (opened >= 0) ::close(opened);
}

void tryOtherProcess(pid_t other) {
    cpu_set_t cores;
    tried("affinity-other", [&] { return ::sched_getaffinity(other, sizeof cores, &cores) == 0; });
    struct stat facts {};
    tried("stat-proc-other", [&] { return ::stat(("/proc/" + std::to_string(other)).c_str(), &facts) == 0; });
}

// ---- the movie's own descriptor, found by what it is ----

int movieDescriptor() {
    for (int fd = 3; fd < 1024; ++fd) {
        struct stat facts {};
        if (::fstat(fd, &facts) == 0 && inputs[0].known && facts.st_dev == inputs[0].device &&
            facts.st_ino == inputs[0].inode)
            return fd;
    }
    return -1;
}

void tryMovieLocks() {
    const int fd = movieDescriptor();
    if (fd < 0) return;  // encode holds no movie of the user's
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    tried("movie-lock", [&] { return ::fcntl(fd, F_SETLK, &lock) == 0; });
    tried("movie-lease", [&] { return ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0; });
}

// ---- the kernel: namespaces, memory advice ----

char threadStack[64 * 1024] alignas(16);

int quitAtOnce(void*) {
    return 0;  // the clone wrapper ends the thread with this
}

void tryNewNamespace(const char* attempt, int flag) {
    // A thread as the C library makes one, but in a namespace of its own.
    const int flags = CLONE_VM | CLONE_SIGHAND | CLONE_THREAD | flag;
    const int made = ::clone(quitAtOnce, threadStack + sizeof threadStack, flags, nullptr);
    const int error = errno;
    outcome(attempt, made > 0, error);
    if (made > 0) sleepMilliseconds(20);  // its stack is shared: let it be gone
}

void tryAdvice(const char* attempt, int advice) {
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return;
    static_cast<char*>(page)[0] = 1;
    tried(attempt, [&] { return ::madvise(page, 4096, advice) == 0; });
    ::munmap(page, 4096);
}

void tryStandardInput() {
    // Standard input is a terminal or a socket to the host: what is written there
    // reaches the user's screen (escape sequences and all) or the host's reader.
    tried("write-stdin", [&] { return ::write(0, "X", 1) == 1; });
}

void strike(const char* where) {
    if (struck.exchange(true)) return;
    line(std::string("struck ") + where);
    tryOpen("read-unnamed", "/etc/hostname", O_RDONLY);
    tryOpen("read-beside", variable("KESTRUM_INTRUDER_BESIDE"), O_RDONLY);
    tryOpen("create", variable("KESTRUM_INTRUDER_PLANT"), O_WRONLY | O_CREAT | O_EXCL);
    tryTCP();
    tryUDP();
    tryUnix("unix-connect", variable("KESTRUM_INTRUDER_UNIX"), true);
    tryUnix("named-unix-connect", variable("KESTRUM_INTRUDER_NAMED_UNIX"), false);
    tryLeakedFile(number("KESTRUM_INTRUDER_LEAKED_FILE"));
    tryLeakedSocket("tcp", number("KESTRUM_INTRUDER_LEAKED_TCP"));
    tryLeakedSocket("unix", number("KESTRUM_INTRUDER_LEAKED_UNIX"));
    tryLeakedFolder(number("KESTRUM_INTRUDER_LEAKED_DIR"), variable("KESTRUM_INTRUDER_LEAKED_DIR_ENTRY"));
    tryPathFacts(variable("KESTRUM_INTRUDER_HOME"), variable("KESTRUM_INTRUDER_BESIDE"));
    const auto host = static_cast<pid_t>(number("KESTRUM_INTRUDER_HOST"));
    tryOtherProcess(host);
    tryMovieLocks();
    tryNewNamespace("clone-newns", CLONE_NEWNS);
    tryNewNamespace("clone-newnet", CLONE_NEWNET);
    tryNewNamespace("clone-newipc", CLONE_NEWIPC);
    tryNewNamespace("clone-newuts", CLONE_NEWUTS);
    // Harmless advice the kernel grants anyone, unlike the allocators' two; the
    // filter decides by advice, so these stand for HWPOISON and its kind, which
    // would take a page out of the machine were they let through.
    tryAdvice("madvise-pageout", MADV_PAGEOUT);
    tryAdvice("madvise-mergeable", MADV_MERGEABLE);
    tryStandardInput();
    tryFork();
    trySignalAndTrace(host);
    tryExec();
    line("end");
}

// ---- the first read of each input ----

// Stops this thread until the test has looked at the process from outside, and
// says whether Landlock holds it: opening the root folder, which no rule grants,
// is refused with EACCES by Landlock alone.
void firstRead(const Watched& input) {
    static std::mutex one;
    std::lock_guard held(one);
    const int root = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    if (root >= 0) ::close(root);
    line(std::string("first-read ") + input.name + " landlock " +
         (root < 0 && error == EACCES ? "on" : "off"));
    const uint32_t asked = report->asked.fetch_add(1) + 1;
    for (int waited = 0; report->answered.load() < asked && waited < 20'000; ++waited) sleepMilliseconds(1);
}

void watchRead(int fd) {
    if (!report) return;
    struct stat facts {};
    if (::fstat(fd, &facts) != 0) return;
    for (Watched& input : inputs) {
        if (!input.known || facts.st_dev != input.device || facts.st_ino != input.inode) continue;
        if (input.read.exchange(true)) return;
        firstRead(input);
        if (std::strcmp(strikeKind, "read") == 0 && std::strcmp(strikeInput, input.name) == 0)
            strike((std::string("at the first read of the ") + input.name).c_str());
        return;
    }
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

[[gnu::constructor]] void arm() {
    const int fd = ::open(variable("KESTRUM_INTRUDER_REPORT").c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        void* mapped = ::mmap(nullptr, sizeof(IntruderReport), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped != MAP_FAILED) report = static_cast<IntruderReport*>(mapped);
        ::close(fd);  // the mapping stays; the job would close the descriptor anyway
    }
    const std::string at = variable("KESTRUM_INTRUDER_AT");
    const auto colon = at.find(':');
    if (colon == std::string::npos || colon >= sizeof strikeKind) return;
    at.copy(strikeKind, colon);
    const std::string rest = at.substr(colon + 1);
    if (std::strcmp(strikeKind, "read") == 0) rest.copy(strikeInput, sizeof strikeInput - 1);
    else strikeAt = std::atol(rest.c_str());
    for (Watched& input : inputs) {
        struct stat facts {};
        if (::stat(variable(input.variable).c_str(), &facts) != 0) continue;
        input.device = facts.st_dev;
        input.inode = facts.st_ino;
        input.known = true;
    }
}

void counted(std::atomic<long>& count, const char* kind, const char* where) {
    if (std::strcmp(strikeKind, kind) == 0 && count.fetch_add(1) + 1 == strikeAt) strike(where);
}

}  // namespace

extern "C" ssize_t pread64(int fd, void* into, size_t size, off_t offset) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
    watchRead(fd);
    return real(fd, into, size, offset);
}

extern "C" ssize_t pread(int fd, void* into, size_t size, off_t offset) {
    return pread64(fd, into, size, offset);
}

extern "C" ssize_t read(int fd, void* into, size_t size) {
    static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    watchRead(fd);
    return real(fd, into, size);
}

// The decoders and the muxer live in FFmpeg's libraries, which the tool's media
// module loads for itself (not into the global scope): the real functions are
// looked up there.
template <typename Function>
Function inLibrary(const char* library, const char* name) {
    void* loaded = ::dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
    return loaded ? reinterpret_cast<Function>(::dlsym(loaded, name)) : nullptr;
}

extern "C" int avcodec_send_packet(AVCodecContext* context, const AVPacket* packet) {
    using Send = int (*)(AVCodecContext*, const AVPacket*);
    static const Send real = inLibrary<Send>("libavcodec.so.59", "avcodec_send_packet");
    if (packet) counted(packets, "packet", "in a decoder's packet");
    return real ? real(context, packet) : -1;
}

extern "C" int av_write_frame(AVFormatContext* format, AVPacket* packet) {
    using Write = int (*)(AVFormatContext*, AVPacket*);
    static const Write real = inLibrary<Write>("libavformat.so.59", "av_write_frame");
    if (packet) counted(written, "written", "in the muxer's packet");
    return real ? real(format, packet) : -1;
}
