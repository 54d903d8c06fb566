#pragma once
// Files for one test: a temporary folder removed afterwards, whole-file reads and
// writes, sparse files, and the count of this process's open descriptors.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/run.h"

// In memory when the machine offers it: the malformed-input tests rewrite small
// files thousands of times, which a disk that discards freed blocks makes slow.
inline std::string makeScratchPath() {
    std::string pattern = "/dev/shm/kestrum-test-XXXXXX";
    if (::access("/dev/shm", W_OK) == 0 && ::mkdtemp(pattern.data())) return pattern;
    return makeTempDir();
}

class ScratchDir {
public:
    ScratchDir() : path_(makeScratchPath()) {}
    // On the disk under /tmp, for what memory file systems lack (file attributes).
    struct OnDisk {};
    explicit ScratchDir(OnDisk) : path_(makeTempDir()) {}
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Writes the pieces at their offsets into a file of the given length; the rest
// stays a hole, so a file of gigabytes takes a few blocks of disk.
struct Piece {
    int64_t offset;
    std::vector<uint8_t> bytes;
};
inline void writeSparseFile(const std::string& path, int64_t length, const std::vector<Piece>& pieces) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    bool ok = ::ftruncate(fd, length) == 0;
    for (const auto& p : pieces)
        ok = ok && ::pwrite(fd, p.bytes.data(), p.bytes.size(), p.offset) == static_cast<ssize_t>(p.bytes.size());
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot fill " + path);
}

inline std::vector<uint8_t> readAt(const std::string& path, int64_t offset, size_t count) {
    std::vector<uint8_t> out(count);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd < 0 ? -1 : ::pread(fd, out.data(), count, offset);
    if (fd >= 0) ::close(fd);
    if (got != static_cast<ssize_t>(count)) throw std::runtime_error("cannot read " + path);
    return out;
}

inline size_t openDescriptorCount() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Bytes this process has read through read-like calls so far.
inline int64_t bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}
