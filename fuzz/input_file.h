#pragma once
// The fuzz input as a file, for the readers that take a path: one private in-memory
// file per process (memfd, named through /proc/self/fd), rewritten for each input.
// A file on disk would cost a journal write per input and slow the fuzzer tenfold.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

class InputFile {
public:
    InputFile() {
        fd_ = ::memfd_create("kestrum-fuzz-input", 0);
        // Without a file there is nothing to fuzz: end the way libFuzzer reports a crash.
        if (fd_ < 0) std::abort();
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~InputFile() { ::close(fd_); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The file now holds exactly these bytes.
    const std::string& write(const uint8_t* data, size_t size) {
        if (::ftruncate(fd_, 0) != 0) std::abort();
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<size_t>(n);
        }
        return path_;
    }

private:
    std::string path_;
    int fd_ = -1;
};
