// The reference host: drives `kestrum-media encode` the way a host application
// does. It starts the tool, waits for "ready", writes each picture into the frame
// ring file at k x F (or, without --ring, straight into the tool's standard
// input), names it by a control line, keeps at most as many pictures in flight as
// the ring has regions by waiting for the "took" lines, closes standard input and
// reads the final lines. Every line of the tool is passed on as it comes; the host
// adds one line of its own at the end.
//
//   kestrum-host [--tool PATH] [--pictures N] [--regions R] [--save PATH] [--emit]
//                [--source PATH] -- <encode arguments: out.mov --kind ... --size WxH ...>
//
// --tool PATH    the kestrum-media to drive (default: the one next to the host)
// --pictures N   how many pictures to send (default 30)
// --regions R    how many picture regions the ring file has (default 4); the host
//                reuses region k only after the tool has said "took k"
// --save PATH  also writes the pictures sent, in order, to PATH (a reference for
//              comparing the movie with what went in)
// --emit       runs no tool: writes the N pictures to standard output
// --source PATH  sends the pictures of a raw file (cycled) instead of the scene
//
// The pictures are a moving scene (sky, sun, textured hills, passing bars), so that
// encoders see what they see in real footage rather than noise or flat colour.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "encode/line_reader.h"
#include "encode/options.h"
#include "number_text.h"

namespace {

[[noreturn]] void hostFail(const std::string& message) {
    std::printf("host error %s\n", message.c_str());
    std::fflush(stdout);
    std::exit(2);
}

// ---- pictures ----

struct Rgb {
    double r, g, b;
};

double hashNoise(int64_t x, int64_t y) {
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<double>(h ^ (h >> 16)) / 4294967295.0;
}

// Smooth value noise: texture that looks like grass and rock, not like static.
double smoothNoise(double x, double y) {
    const auto x0 = static_cast<int64_t>(std::floor(x)), y0 = static_cast<int64_t>(std::floor(y));
    const double fx = x - static_cast<double>(x0), fy = y - static_cast<double>(y0);
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const double a = hashNoise(x0, y0), b = hashNoise(x0 + 1, y0);
    const double c = hashNoise(x0, y0 + 1), d = hashNoise(x0 + 1, y0 + 1);
    return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}

// The scene at picture p, colour in 0..1, plus an alpha in 0..1 (a soft oval
// vignette, so that alpha varies over the picture).
void scenePixel(int64_t x, int64_t y, int64_t w, int64_t h, int64_t p, Rgb& out, double& alpha) {
    const double u = (static_cast<double>(x) + 0.5) / static_cast<double>(w);
    const double v = (static_cast<double>(y) + 0.5) / static_cast<double>(h);
    const double t = static_cast<double>(p) / 24.0;
    // Sky.
    Rgb c{0.25 + 0.35 * v, 0.45 + 0.3 * v, 0.85 - 0.2 * v};
    // Sun with a soft edge, drifting right.
    const double sunX = 0.2 + 0.6 * std::fmod(t * 0.15, 1.0), sunY = 0.25;
    const double aspect = static_cast<double>(w) / static_cast<double>(h);
    const double d = std::hypot((u - sunX) * aspect, v - sunY);
    const double sun = std::clamp((0.1 - d) / 0.02, 0.0, 1.0);
    c = {c.r + (1.0 - c.r) * sun, c.g + (0.9 - c.g) * sun, c.b + (0.6 - c.b) * sun};
    // Hills with textured grass, scrolling left.
    const double scroll = u + t * 0.05;
    const double ridge = 0.62 + 0.07 * std::sin(scroll * 9.0) + 0.03 * std::sin(scroll * 23.0 + 1.0);
    if (v > ridge) {
        const double n = smoothNoise(scroll * 60.0, v * 40.0) * 0.6 + smoothNoise(scroll * 240.0, v * 160.0) * 0.4;
        const double shade = 0.55 + 0.45 * n - 0.3 * (v - ridge);
        c = {0.2 * shade, 0.55 * shade, 0.15 * shade};
    }
    // Two bars passing in front.
    for (int bar = 0; bar < 2; ++bar) {
        const double bx = std::fmod(t * (0.3 + 0.2 * bar) + 0.4 * bar, 1.2) - 0.1;
        if (std::abs(u - bx) < 0.03 && v > 0.15 + 0.3 * bar && v < 0.55 + 0.3 * bar)
            c = bar == 0 ? Rgb{0.9, 0.2, 0.15} : Rgb{0.95, 0.85, 0.2};
    }
    const double r = std::hypot((u - 0.5) * 1.6, (v - 0.5) * 1.6);
    alpha = std::clamp((1.0 - r) * 1.5, 0.0, 1.0);
    out = {std::clamp(c.r, 0.0, 1.0), std::clamp(c.g, 0.0, 1.0), std::clamp(c.b, 0.0, 1.0)};
}

// BT.709, video range: luma 16..235, chroma 16..240 (times 4 for 10 bits).
struct Ycc {
    double y, cb, cr;
};
Ycc toYcc(const Rgb& c) {
    const double y = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
    return {y, (c.b - y) / 1.8556, (c.r - y) / 1.5748};
}
uint8_t luma8(double y) { return static_cast<uint8_t>(std::lround(16 + 219 * y)); }
uint8_t chroma8(double c) { return static_cast<uint8_t>(std::lround(128 + 224 * c)); }
uint32_t luma10(double y) { return static_cast<uint32_t>(std::lround(64 + 876 * y)); }
uint32_t chroma10(double c) { return static_cast<uint32_t>(std::lround(512 + 896 * c)); }

void putLE32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> makePicture(const InputFormat& input, int64_t w, int64_t h, int64_t p, bool alphaPattern) {
    std::vector<Rgb> rgb(static_cast<size_t>(w * h));
    std::vector<uint8_t> picture(static_cast<size_t>(input.frameBytes));
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            double alpha = 1;
            Rgb& c = rgb[static_cast<size_t>(y * w + x)];
            scenePixel(x, y, w, h, p, c, alpha);
            if (input.name == "rgba") {
                uint8_t* px = &picture[static_cast<size_t>((y * w + x) * 4)];
                px[0] = static_cast<uint8_t>(std::lround(c.r * 255));
                px[1] = static_cast<uint8_t>(std::lround(c.g * 255));
                px[2] = static_cast<uint8_t>(std::lround(c.b * 255));
                px[3] = alphaPattern ? static_cast<uint8_t>(std::lround(alpha * 255)) : 255;
            }
        }
    const auto at = [&](int64_t x, int64_t y) { return toYcc(rgb[static_cast<size_t>(y * w + x)]); };
    if (input.name == "2vuy") {
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; x += 2) {
                const Ycc a = at(x, y), b = at(x + 1, y);
                uint8_t* px = &picture[static_cast<size_t>(y * w * 2 + x * 2)];
                px[0] = chroma8((a.cb + b.cb) / 2);
                px[1] = luma8(a.y);
                px[2] = chroma8((a.cr + b.cr) / 2);
                px[3] = luma8(b.y);
            }
    } else if (input.name == "nv12") {
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) picture[static_cast<size_t>(y * w + x)] = luma8(at(x, y).y);
        uint8_t* chroma = picture.data() + w * h;
        for (int64_t y = 0; y < h; y += 2)
            for (int64_t x = 0; x < w; x += 2) {
                const Ycc a = at(x, y), b = at(x + 1, y), c = at(x, y + 1), d = at(x + 1, y + 1);
                chroma[(y / 2) * w + x] = chroma8((a.cb + b.cb + c.cb + d.cb) / 4);
                chroma[(y / 2) * w + x + 1] = chroma8((a.cr + b.cr + c.cr + d.cr) / 4);
            }
    } else if (input.name == "v210") {
        const int64_t rowBytes = input.planes[0].rowBytes;
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; x += 6) {
                uint32_t ys[6], cb[3], cr[3];
                for (int i = 0; i < 6; ++i) ys[i] = luma10(at(x + i, y).y);
                for (int i = 0; i < 3; ++i) {
                    const Ycc a = at(x + 2 * i, y), b = at(x + 2 * i + 1, y);
                    cb[i] = chroma10((a.cb + b.cb) / 2);
                    cr[i] = chroma10((a.cr + b.cr) / 2);
                }
                uint8_t* group = &picture[static_cast<size_t>(y * rowBytes + x / 6 * 16)];
                putLE32(group, cb[0] | ys[0] << 10 | cr[0] << 20);
                putLE32(group + 4, ys[1] | cb[1] << 10 | ys[2] << 20);
                putLE32(group + 8, cr[1] | ys[3] << 10 | cb[2] << 20);
                putLE32(group + 12, ys[4] | cr[2] << 10 | ys[5] << 20);
            }
    }
    return picture;
}

// ---- talking to the tool ----

// False when the reader went away (the tool ended).
bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void pwriteAll(int fd, const uint8_t* data, size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) hostFail(std::string("ring write failed: ") + std::strerror(errno));
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
}

// The tool's lines, each passed on to our own output as it comes.
class ToolLines {
public:
    explicit ToolLines(int fd) : lines_(fd, 1 << 20) {}
    std::optional<std::string> next() {
        auto line = lines_.next();
        if (line) {
            std::printf("%s\n", line->c_str());
            std::fflush(stdout);
        }
        return line;
    }

private:
    LineReader lines_;
};

std::string defaultTool() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / "kestrum-media").string();
}

}  // namespace

int main(int argc, char** argv) {
    std::string tool = defaultTool();
    int64_t pictures = 30;
    int64_t regions = 4;
    std::optional<std::string> save;
    bool emit = false;
    std::optional<std::string> sourcePath;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) hostFail(a + " needs a value");
            return argv[++i];
        };
        if (a == "--") { ++i; break; }
        if (a == "--tool") tool = value();
        else if (a == "--pictures") pictures = parseInt64(value()).value_or(-1);
        else if (a == "--regions") regions = parseInt64(value()).value_or(-1);
        else if (a == "--save") save = value();
        else if (a == "--emit") emit = true;
        else if (a == "--source") sourcePath = value();
        else hostFail("unknown option " + a);
    }
    if (pictures < 0 || regions < 1) hostFail("--pictures needs 0 or more, --regions 1 or more");
    const std::vector<std::string> encodeArgs(argv + i, argv + argc);
    auto parsed = parseEncodeOptions(encodeArgs);
    if (auto* message = std::get_if<std::string>(&parsed)) hostFail("the encode arguments: " + *message);
    const EncodeOptions options = std::get<EncodeOptions>(parsed);
    const int64_t frameBytes = options.input.frameBytes;

    // A dozen distinct pictures, cycled: the scene moves, and generating them up
    // front keeps the host's own cost out of the encoder's way.
    const int64_t distinct = std::min<int64_t>(std::max<int64_t>(pictures, 1), 12);
    std::vector<std::vector<uint8_t>> scene;
    if (sourcePath) {
        const int fd = ::open(sourcePath->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) hostFail("cannot read " + *sourcePath);
        for (;;) {
            std::vector<uint8_t> one(static_cast<size_t>(frameBytes));
            size_t got = 0;
            while (got < one.size()) {
                const ssize_t n = ::read(fd, one.data() + got, one.size() - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
            if (got < one.size()) break;
            scene.push_back(std::move(one));
        }
        ::close(fd);
        if (scene.empty()) hostFail(*sourcePath + " holds no whole picture");
    } else {
        for (int64_t p = 0; p < distinct; ++p)
            scene.push_back(makePicture(options.input, options.width, options.height, p, options.alpha));
    }
    const auto cycle = static_cast<int64_t>(scene.size());
    const auto picture = [&](int64_t p) -> const std::vector<uint8_t>& { return scene[static_cast<size_t>(p % cycle)]; };

    if (save) {
        const int fd = ::open(save->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) hostFail("cannot write " + *save);
        for (int64_t p = 0; p < pictures; ++p)
            if (!writeAll(fd, picture(p).data(), picture(p).size())) hostFail("cannot write " + *save);
        ::close(fd);
    }
    if (emit) {
        for (int64_t p = 0; p < pictures; ++p)
            if (!writeAll(1, picture(p).data(), picture(p).size())) return 1;
        return 0;
    }

    int ringFd = -1;
    if (options.ring) {
        ringFd = ::open(options.ring->c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (ringFd < 0) hostFail("cannot create the ring " + *options.ring);
    }

    int toTool[2], fromTool[2];
    if (::pipe2(toTool, O_CLOEXEC) || ::pipe2(fromTool, O_CLOEXEC)) hostFail("pipe");
    ::signal(SIGPIPE, SIG_IGN);
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) hostFail("fork");
    if (pid == 0) {
        ::dup2(toTool[0], 0);
        ::dup2(fromTool[1], 1);
        std::vector<char*> childArgs{const_cast<char*>(tool.c_str()), const_cast<char*>("encode")};
        for (const auto& a : encodeArgs) childArgs.push_back(const_cast<char*>(a.c_str()));
        childArgs.push_back(nullptr);
        ::execv(tool.c_str(), childArgs.data());
        _exit(127);
    }
    ::close(toTool[0]);
    ::close(fromTool[1]);
    ToolLines lines(fromTool[0]);

    bool ready = false;
    while (auto line = lines.next()) {
        if (*line == "ready") { ready = true; break; }
    }
    int64_t took = 0;
    if (ready) {
        for (int64_t p = 0; p < pictures; ++p) {
            if (ringFd < 0) {
                // Without a ring the pictures themselves go down standard input.
                if (!writeAll(toTool[1], picture(p).data(), picture(p).size())) break;
                continue;
            }
            // A region may be written again only once the tool holds its copy.
            bool ended = false;
            while (took < p - regions + 1) {
                const auto line = lines.next();
                if (!line) { ended = true; break; }
                if (line->starts_with("took ")) ++took;
                if (line->starts_with("error ")) { ended = true; break; }
            }
            if (ended) break;
            const int64_t region = p % regions;
            pwriteAll(ringFd, picture(p).data(), picture(p).size(), static_cast<off_t>(region * frameBytes));
            const std::string control = std::to_string(region) + "\n";
            if (!writeAll(toTool[1], reinterpret_cast<const uint8_t*>(control.data()), control.size())) break;
        }
    }
    ::close(toTool[1]);
    while (lines.next()) {
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("host pictures %lld seconds %.3f fps %.2f peak-kib %ld status %d\n", static_cast<long long>(pictures),
                seconds, static_cast<double>(pictures) / seconds, usage.ru_maxrss, code);
    return code;
}
