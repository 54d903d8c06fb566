#pragma once
// An owned file descriptor, closed when its owner goes away, so every return path
// of a function that opens a file also closes it; with positioned reads and writes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>

class FileHandle {
public:
    FileHandle() = default;
    // Takes ownership of fd (a negative fd: none).
    explicit FileHandle(int fd) : fd_(fd) {}
    // Opens path with flags (O_CLOEXEC is added); valid() tells whether it worked.
    FileHandle(const std::string& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC)) {}
    ~FileHandle() { reset(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileHandle& operator=(FileHandle&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);  // a failed close changes nothing for the caller
        fd_ = -1;
    }

    // The file's length, or -1.
    int64_t length() const { return fd_ < 0 ? -1 : static_cast<int64_t>(::lseek(fd_, 0, SEEK_END)); }

    // Reads up to into.size() bytes at offset, stopping early only at the end of the
    // file. Returns the count read, or -1 when a read failed.
    int64_t readAt(int64_t offset, std::span<uint8_t> into) const {
        size_t done = 0;
        while (done < into.size()) {
            const ssize_t n = ::pread(fd_, into.data() + done, into.size() - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            if (n == 0) break;
            done += static_cast<size_t>(n);
        }
        return static_cast<int64_t>(done);
    }

    // Reads exactly into.size() bytes at offset; false on an error or an early end.
    bool readExactlyAt(int64_t offset, std::span<uint8_t> into) const {
        return readAt(offset, into) == static_cast<int64_t>(into.size());
    }

    // Writes all of bytes at offset; false when any of them could not be written.
    bool writeAt(int64_t offset, std::span<const uint8_t> bytes) const {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

private:
    int fd_ = -1;
};
