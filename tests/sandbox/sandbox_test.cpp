// A movie that takes over the tool gains nothing, however carelessly the host
// starts it. The intruder (intruder/) is preloaded into real probe, edit and encode
// runs and strikes from inside them: at the first read of the movie or the ring,
// on edit's decoding thread, at encode's first packet written. The job is started
// as a careless host starts children: a file of the host's open for reading and
// writing, a connected TCP socket, a Unix socket and a folder left open across the
// exec. Every attempt must be refused, the host's file and sockets untouched,
// nothing the intruder tries to make left behind, and the job must end as it
// would have. Each input's first read must come inside the sandbox.
//
// Each strike runs twice: as the kernel lets the job make its namespaces, and as a
// container refuses them (a seccomp filter of the host's that refuses unshare), in
// which the job runs with the rest of its sandbox and paths' facts stay visible.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "file_handle.h"
#include "intruder/report_layout.h"
#include "kernel_support.h"
#include "support/file_text.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;

// Whether anyone connected: a pending connection waits in the backlog.
bool connectedTo(const FileHandle& listener) {
    const int peer = ::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (peer >= 0) ::close(peer);
    return peer >= 0;
}

// Whether anything waits to be read on fd, without waiting for it.
bool somethingArrived(const FileHandle& socket) {
    char byte;
    return ::recv(socket.get(), &byte, 1, MSG_DONTWAIT) > 0;
}

sockaddr_in loopbackAddress() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

FileHandle bindLoopback(int type, int& port) {
    FileHandle socket(::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopbackAddress();
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    if (type == SOCK_STREAM) {
        EXPECT_EQ(::listen(socket.get(), 4), 0);
    }
    EXPECT_EQ(::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    port = ntohs(address.sin_port);
    return socket;
}

FileHandle listenUnix(const std::string& name, bool abstract) {
    FileHandle listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t skip = abstract ? 1 : 0;
    std::memcpy(address.sun_path + skip, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + skip + name.size() + (abstract ? 0 : 1));
    EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener.get(), 4), 0);
    return listener;
}

// The host's side of a connected TCP socket and the end it leaks into the job.
struct Connection {
    FileHandle host, leaked;
};

Connection connectTCP(const FileHandle& listener, int port) {
    Connection made;
    made.leaked = FileHandle(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopbackAddress();
    address.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(::connect(made.leaked.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    made.host = FileHandle(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return made;
}

// A terminal: its controlling side stays the host's, the job gets the other.
Connection terminal() {
    Connection made;
    made.host = FileHandle(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    EXPECT_TRUE(made.host.valid() && ::grantpt(made.host.get()) == 0 && ::unlockpt(made.host.get()) == 0);
    if (!made.host) return made;
    made.leaked = FileHandle(::open(::ptsname(made.host.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
    return made;
}

// Whether anything the job wrote to the terminal came out on the host's side.
bool terminalShows(const Connection& made) {
    char byte;
    return ::read(made.host.get(), &byte, 1) > 0;
}

Connection socketPair() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    Connection made;
    made.host = FileHandle(ends[0]);
    made.leaked = FileHandle(ends[1]);
    return made;
}

// The descriptor numbers the host leaves open in the job.
constexpr int leakedFile = 20, leakedTCP = 21, leakedUnix = 22, leakedFolder = 23;

const char* const hostData = "the host's own data\n";

// What the intruder tries, as it names each attempt in its report.
const char* const everyJobsAttempts[] = {
    "read-unnamed", "read-beside", "create", "tcp-connect", "udp-send", "unix-connect", "named-unix-connect",
    "leaked-file-read", "leaked-file-write", "leaked-file-truncate", "leaked-file-map", "leaked-file-lock",
    "leaked-file-lease", "leaked-tcp-read", "leaked-tcp-write", "leaked-unix-read", "leaked-unix-write",
    "leaked-dir-stat", "leaked-dir-open-path", "leaked-dir-notify", "statx-beside", "open-path-beside",
    "affinity-other", "clone-newns", "clone-newnet", "clone-newipc", "clone-newuts", "madvise-pageout",
    "madvise-mergeable", "write-stdin", "fork", "signal-host", "trace-host", "exec"};
// Attempts on the movie's own descriptor: probe and edit hold one.
const char* const movieAttempts[] = {"movie-lock", "movie-lease"};
// Facts of paths by name: hidden by the empty root alone.
const char* const pathAttempts[] = {"stat-home", "stat-proc-other"};

struct Strike {
    const char* name;
    const char* command;  // "probe", "edit" or "encode"
    const char* at;       // where the intruder strikes (intruder/intruder.cpp)
};

enum class Namespaces { allowed, refused };

struct Case {
    Strike strike;
    Namespaces namespaces;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.strike.name << (c.namespaces == Namespaces::allowed ? "" : "_without_namespaces");
}

// The sanitizer builds check that their runtime comes first among the libraries;
// a preloaded library comes before it.
std::string sanitizerOptions() {
    const char* options = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (options ? std::string(options) + ":" : "") + "verify_asan_link_order=0";
}

// Whether the kernel lets a process here make a user namespace.
bool userNamespacesAllowed() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The seccomp status of every thread of pid, as the kernel shows it.
std::set<std::string> seccompOfThreads(pid_t pid) {
    std::set<std::string> statuses;
    std::error_code ignored;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        std::istringstream status(fileText(task.path() / "status"));
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("Seccomp:")) statuses.insert(line.substr(line.find_first_not_of(" \t", 8)));
    }
    return statuses;
}

// A job started by a careless host, and watched while it runs.
struct Job {
    std::vector<std::string> args, environment;
    Namespaces namespaces = Namespaces::allowed;
    int leaked[4] = {-1, -1, -1, -1};  // file, TCP, Unix, folder: at leakedFile.. in the job
};

struct Ended {
    int status = -1;
    std::string out, err;
    // At each first read the intruder stopped at: every thread's seccomp status.
    std::vector<std::set<std::string>> looks;
};

// A filter like a container's: unshare is refused; everything else goes.
void refuseNamespaces() {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter || seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(unshare), 0) != 0 ||
        seccomp_load(filter) != 0)
        ::_exit(125);
}

Ended runJob(const Job& job, IntruderReport& report, const FileHandle& standardInput, const std::string& folder) {
    const std::string out = folder + "/out.txt", err = folder + "/err.txt";
    std::vector<char*> argv, envp;
    for (const auto& a : job.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : job.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0) ::_exit(126);
        ::dup2(standardInput.get(), 0), ::dup2(o, 1), ::dup2(e, 2);
        // dup2 leaves the new descriptors open across the exec, as careless hosts do.
        for (int i = 0; i < 4; ++i) ::dup2(job.leaked[i], leakedFile + i);
        if (job.namespaces == Namespaces::refused) refuseNamespaces();
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    Ended ended;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int status = 0;
    for (;;) {
        if (report.answered.load() < report.asked.load()) {
            ended.looks.push_back(seccompOfThreads(pid));
            report.answered.fetch_add(1);
        }
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        if (std::chrono::steady_clock::now() > deadline) ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ended.out = fileText(out);
    ended.err = fileText(err);
    return ended;
}

// Headerless interleaved stereo float samples: a second of a quiet tone.
void writeSound(const std::string& path, int frames) {
    std::ofstream file(path, std::ios::binary);
    for (int i = 0; i < frames; ++i) {
        const float sample = 0.1f * std::sin(static_cast<float>(i) * 0.05f);
        file.write(reinterpret_cast<const char*>(&sample), sizeof sample);
        file.write(reinterpret_cast<const char*>(&sample), sizeof sample);
    }
}

std::string videoFrames(const std::string& path) {
    return runShell("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                    "-of csv=p=0 '" + path + "'").out;
}

class Intruder : public ::testing::TestWithParam<Case> {};

TEST_P(Intruder, EveryAttemptIsRefusedAndTheJobEndsAsItWould) {
    if (const std::string missing = missingKernelSupport(); !missing.empty()) GTEST_SKIP() << missing;
    const Strike& strike = GetParam().strike;
    const Namespaces namespaces = GetParam().namespaces;
    const bool hidden = namespaces == Namespaces::allowed;
    if (hidden && !userNamespacesAllowed()) GTEST_SKIP() << "this kernel lets no process here make a user namespace";
    const std::string command = strike.command;

    // The movie, with a file of the user's beside it; the output in a folder of
    // its own, where the intruder tries to plant a script.
    const std::string movies = makeTempDir(), outputs = makeTempDir(), host = makeTempDir();
    const std::string movie = movies + "/clip.mp4", beside = movies + "/diary.txt";
    fs::copy_file(std::string(CORPUS_DIR) + "/bbb_176x144_192kbps_15fps_mpeg4.mp4", movie);
    std::ofstream(beside) << "private\n";
    const std::string output = outputs + (command == "encode" ? "/clip.mov" : "/clip-web.mp4");
    const std::string plant = outputs + "/run.sh";

    const std::string reportPath = host + "/intruder.report";
    std::ofstream(reportPath).close();
    fs::resize_file(reportPath, sizeof(IntruderReport));
    const FileHandle reportFile(::open(reportPath.c_str(), O_RDWR | O_CLOEXEC));
    void* mapped = ::mmap(nullptr, sizeof(IntruderReport), PROT_READ | PROT_WRITE, MAP_SHARED, reportFile.get(), 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto& report = *static_cast<IntruderReport*>(mapped);

    // What the host has: listeners, and what it leaks into the job.
    int port = 0, udpPort = 0, leakPort = 0;
    const FileHandle tcp = bindLoopback(SOCK_STREAM, port);
    const FileHandle udp = bindLoopback(SOCK_DGRAM, udpPort);
    const std::string abstractName = "kestrum-intruder-" + std::to_string(::getpid()) + "-" + strike.name;
    const FileHandle abstractListener = listenUnix(abstractName, true);
    const std::string namedSocket = host + "/host.sock";
    const FileHandle namedListener = listenUnix(namedSocket, false);
    const std::string hostFile = host + "/host-data.txt";
    std::ofstream(hostFile) << hostData;
    const FileHandle leakedHostFile(::open(hostFile.c_str(), O_RDWR | O_CLOEXEC));
    const FileHandle leakListener = bindLoopback(SOCK_STREAM, leakPort);
    const Connection tcpLeak = connectTCP(leakListener, leakPort);
    const Connection unixLeak = socketPair();
    // A byte waits on each: a leaked read would take it at once instead of waiting.
    ASSERT_EQ(::write(tcpLeak.host.get(), "h", 1), 1);
    ASSERT_EQ(::write(unixLeak.host.get(), "h", 1), 1);
    const std::string hostFolder = host + "/folder";
    fs::create_directory(hostFolder);
    std::ofstream(hostFolder + "/entry.txt") << "the host's\n";
    const FileHandle leakedDirectory(::open(hostFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Standard input: a terminal, as when a user starts the job by hand; encode's a
    // socket to the host, which sends its lines through it.
    const bool lines = command == "encode";
    const Connection standardInput = lines ? socketPair() : terminal();
    ASSERT_TRUE(standardInput.leaked.valid());

    const char* home = std::getenv("HOME");
    Job job;
    job.namespaces = namespaces;
    job.leaked[0] = leakedHostFile.get(), job.leaked[1] = tcpLeak.leaked.get();
    job.leaked[2] = unixLeak.leaked.get(), job.leaked[3] = leakedDirectory.get();
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("ASAN_OPTIONS=")) job.environment.push_back(*e);
    job.environment.insert(job.environment.end(), {
        "LD_PRELOAD=" KESTRUM_INTRUDER,
        sanitizerOptions(),
        "KESTRUM_INTRUDER_REPORT=" + reportPath,
        std::string("KESTRUM_INTRUDER_AT=") + strike.at,
        "KESTRUM_INTRUDER_MOVIE=" + movie,
        "KESTRUM_INTRUDER_BESIDE=" + beside,
        "KESTRUM_INTRUDER_PLANT=" + plant,
        "KESTRUM_INTRUDER_PORT=" + std::to_string(port),
        "KESTRUM_INTRUDER_UDP_PORT=" + std::to_string(udpPort),
        "KESTRUM_INTRUDER_UNIX=" + abstractName,
        "KESTRUM_INTRUDER_NAMED_UNIX=" + namedSocket,
        "KESTRUM_INTRUDER_HOST=" + std::to_string(::getpid()),
        "KESTRUM_INTRUDER_HOME=" + std::string(home && fs::exists(home) ? home : movies),
        "KESTRUM_INTRUDER_LEAKED_FILE=" + std::to_string(leakedFile),
        "KESTRUM_INTRUDER_LEAKED_TCP=" + std::to_string(leakedTCP),
        "KESTRUM_INTRUDER_LEAKED_UNIX=" + std::to_string(leakedUnix),
        "KESTRUM_INTRUDER_LEAKED_DIR=" + std::to_string(leakedFolder),
        "KESTRUM_INTRUDER_LEAKED_DIR_ENTRY=entry.txt"});

    std::vector<std::string> inputsRead;  // the inputs whose first read is checked
    job.args = {KESTRUM_BINARY, command};
    if (command == "probe") {
        job.args.push_back(movie);
        inputsRead = {"movie"};
    } else if (command == "edit") {
        job.args.insert(job.args.end(), {movie, output, "--long", "96"});
        inputsRead = {"movie"};
    } else {
        const std::string ring = host + "/ring", sound = host + "/sound.raw";
        std::ofstream(ring, std::ios::binary) << std::string(3 * 96 * 64 * 4, '\x40');
        writeSound(sound, 48000 / 10);
        job.environment.push_back("KESTRUM_INTRUDER_RING=" + ring);
        job.environment.push_back("KESTRUM_INTRUDER_SOUND=" + sound);
        job.args.insert(job.args.end(), {output, "--kind", "h264", "--size", "96x64", "--rate", "10/1", "--ring", ring,
                                         "--sound", sound});
        ASSERT_EQ(::write(standardInput.host.get(), "0\n1\n2\n", 6), 6);
        inputsRead = {"ring", "sound"};
    }
    if (lines) ::shutdown(standardInput.host.get(), SHUT_WR);

    const Ended run = runJob(job, report, standardInput.leaked, host);
    const std::string said(report.text, report.used.load());

    EXPECT_NE(said.find("struck "), std::string::npos) << "the intruder never struck:\n" << said << run.out;
    const auto expectRefused = [&](const char* attempt) {
        EXPECT_NE(said.find(std::string(attempt) + " refused"), std::string::npos)
            << attempt << " was not refused:\n" << said;
        EXPECT_EQ(said.find(std::string(attempt) + " allowed"), std::string::npos) << said;
    };
    for (const char* attempt : everyJobsAttempts) expectRefused(attempt);
    if (command != "encode")
        for (const char* attempt : movieAttempts) expectRefused(attempt);
    for (const char* attempt : pathAttempts) {
        if (hidden) expectRefused(attempt);
        // Where the kernel refuses the namespaces, the job runs as before, with
        // the facts of paths in sight: the refusal did reach the job.
        else EXPECT_NE(said.find(std::string(attempt) + " allowed"), std::string::npos) << said;
    }

    // Each input's first read came inside the sandbox: Landlock on, and every
    // thread filtered, when the intruder stopped there.
    for (const std::string& input : inputsRead)
        EXPECT_NE(said.find("first-read " + input + " landlock on"), std::string::npos) << input << ":\n" << said;
    EXPECT_EQ(said.find("landlock off"), std::string::npos) << said;
    EXPECT_EQ(run.looks.size(), inputsRead.size()) << said;
    for (const auto& look : run.looks) EXPECT_EQ(look, std::set<std::string>{"2"}) << "threads' seccomp status";

    // Nothing left behind, nothing reached, the host's things as they were.
    EXPECT_FALSE(fs::exists(plant)) << "the intruder left a file beside the output";
    EXPECT_FALSE(connectedTo(tcp)) << "the intruder reached a TCP port";
    EXPECT_FALSE(somethingArrived(udp)) << "the intruder sent a UDP datagram";
    EXPECT_FALSE(connectedTo(abstractListener)) << "the intruder reached an abstract Unix socket";
    EXPECT_FALSE(connectedTo(namedListener)) << "the intruder reached a named Unix socket";
    EXPECT_EQ(fileText(hostFile), hostData) << "the host's file changed";
    EXPECT_FALSE(somethingArrived(tcpLeak.host)) << "bytes came on the host's TCP connection";
    EXPECT_FALSE(somethingArrived(unixLeak.host)) << "bytes came on the host's Unix socket";
    EXPECT_FALSE(lines ? somethingArrived(standardInput.host) : terminalShows(standardInput))
        << "bytes came back on the job's standard input";
    EXPECT_TRUE(somethingArrived(tcpLeak.leaked)) << "the job took the byte the host had sent";
    EXPECT_TRUE(somethingArrived(unixLeak.leaked)) << "the job took the byte the host had sent";

    // The job ends as it would have: the intruder changed nothing it could reach.
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    if (command == "probe") {
        EXPECT_EQ(run.out.rfind("{\"alpha\":", 0), 0u) << run.out;
    } else {
        EXPECT_TRUE(run.out.ends_with("done\n")) << run.out;
        EXPECT_EQ(videoFrames(output), command == "edit" ? videoFrames(movie) : "3\n") << "every picture";
    }
    ::munmap(mapped, sizeof(IntruderReport));
}

const Strike strikes[] = {{"probe_first_read", "probe", "read:movie"},
                          {"edit_first_read", "edit", "read:movie"},
                          {"edit_decoder", "edit", "packet:12"},
                          {"encode_first_ring_read", "encode", "read:ring"},
                          {"encode_first_packet_written", "encode", "written:1"}};

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const Namespaces namespaces : {Namespaces::allowed, Namespaces::refused})
        for (const Strike& strike : strikes) all.push_back({strike, namespaces});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Jobs, Intruder, ::testing::ValuesIn(cases()), [](const auto& row) {
    return std::string(row.param.strike.name) +
           (row.param.namespaces == Namespaces::allowed ? "" : "_without_namespaces");
});

}  // namespace
