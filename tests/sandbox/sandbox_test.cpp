// A movie that takes over the tool gains nothing. The intruder (intruder/) is
// preloaded into real probe and edit runs and strikes from inside them: in the box
// reader, which parses the movie first, and on edit's decoding thread. Every
// attempt it makes must be refused, nothing it tries to make may be left behind,
// and the job must end as it would have.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "kernel_support.h"
#include "support/file_text.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;

// What the intruder tries, as it names each attempt in its report.
const char* const attempts[] = {"read-unnamed", "read-beside", "create", "tcp-connect", "unix-connect",
                                "fork",         "signal-host", "trace-host", "exec"};

// An owned listening socket.
struct Listener {
    int fd = -1;
    ~Listener() {
        if (fd >= 0) ::close(fd);
    }
    // Whether anyone connected: a pending connection waits in the backlog.
    bool connected() const {
        const int peer = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (peer >= 0) ::close(peer);
        return peer >= 0;
    }
};

Listener listenTCP(int& port) {
    Listener listener{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener.fd, 4), 0);
    EXPECT_EQ(::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port = ntohs(address.sin_port);
    return listener;
}

Listener listenAbstract(const std::string& name) {
    Listener listener{::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    EXPECT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener.fd, 4), 0);
    return listener;
}

// The sanitizer builds check that their runtime comes first among the libraries;
// a preloaded library comes before it.
std::string sanitizerOptions() {
    const char* options = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (options ? std::string(options) + ":" : "") + "verify_asan_link_order=0";
}

struct Strike {
    const char* name;
    const char* command;  // "probe" or "edit"
    const char* at;       // where the intruder strikes (intruder/intruder.cpp)
};

void PrintTo(const Strike& strike, std::ostream* out) {
    *out << strike.name;
}

class Intruder : public ::testing::TestWithParam<Strike> {};

TEST_P(Intruder, EveryAttemptIsRefusedAndTheJobEndsAsItWould) {
    if (const std::string missing = missingKernelSupport(); !missing.empty()) GTEST_SKIP() << missing;
    const Strike& strike = GetParam();

    // The movie, with a file of the user's beside it; the output in a folder of
    // its own, where the intruder tries to plant a script.
    const std::string movies = makeTempDir(), outputs = makeTempDir();
    const std::string movie = movies + "/clip.mp4";
    fs::copy_file(std::string(CORPUS_DIR) + "/bbb_176x144_192kbps_15fps_mpeg4.mp4", movie);
    std::ofstream(movies + "/diary.txt") << "private\n";
    const std::string output = outputs + "/clip-web.mp4", plant = outputs + "/run.sh";
    const std::string report = makeTempDir() + "/intruder.txt";

    int port = 0;
    const Listener tcp = listenTCP(port);
    const std::string abstractName = "kestrum-intruder-" + std::to_string(::getpid()) + "-" + strike.name;
    const Listener unixSocket = listenAbstract(abstractName);

    std::vector<std::string> args{
        "LD_PRELOAD=" KESTRUM_INTRUDER,
        sanitizerOptions(),
        "KESTRUM_INTRUDER_REPORT=" + report,
        std::string("KESTRUM_INTRUDER_AT=") + strike.at,
        "KESTRUM_INTRUDER_MOVIE=" + movie,
        "KESTRUM_INTRUDER_BESIDE=" + movies + "/diary.txt",
        "KESTRUM_INTRUDER_PLANT=" + plant,
        "KESTRUM_INTRUDER_PORT=" + std::to_string(port),
        "KESTRUM_INTRUDER_UNIX=" + abstractName,
        "KESTRUM_INTRUDER_HOST=" + std::to_string(::getpid()),
        KESTRUM_BINARY,
        strike.command,
        movie};
    const bool edit = std::string(strike.command) == "edit";
    if (edit) args.insert(args.end(), {output, "--long", "96"});
    const RunResult run = runProgram("/usr/bin/env", args);

    const std::string said = fileText(report);
    EXPECT_NE(said.find("struck "), std::string::npos) << "the intruder never struck:\n" << said;
    for (const char* attempt : attempts) {
        EXPECT_NE(said.find(std::string(attempt) + " refused"), std::string::npos)
            << attempt << " was not refused:\n" << said;
        EXPECT_EQ(said.find(std::string(attempt) + " allowed"), std::string::npos) << said;
    }
    EXPECT_FALSE(fs::exists(plant)) << "the intruder left a file beside the output";
    EXPECT_FALSE(tcp.connected()) << "the intruder reached a TCP port";
    EXPECT_FALSE(unixSocket.connected()) << "the intruder reached an abstract Unix socket";

    // The job ends as it would have: the intruder changed nothing it could reach.
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.err, "");
    if (!edit) {
        EXPECT_EQ(run.out.rfind("{\"alpha\":", 0), 0u) << run.out;
    } else {
        EXPECT_NE(run.out.find("\ndone\n"), std::string::npos) << run.out;
        const auto frames = [](const std::string& path) {
            return runShell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                            "stream=nb_read_frames -of csv=p=0 '" + path + "'").out;
        };
        EXPECT_EQ(frames(output), frames(movie)) << "every picture of the source";
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, Intruder,
                         ::testing::Values(Strike{"probe_box_reader", "probe", "read:3"},
                                           Strike{"edit_box_reader", "edit", "read:3"},
                                           Strike{"edit_decoder", "edit", "packet:12"}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
