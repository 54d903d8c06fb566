// Feeds the frame ring's control-line reader: the bytes as what the host writes on
// standard input, read line by line and each line taken for a picture index.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

#include "encode/frame_ring.h"
#include "encode/line_reader.h"

namespace {

// The longest control line the ring reader accepts, as encode sets it.
constexpr size_t maxLine = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = ::memfd_create("control", 0);
    if (fd < 0) std::abort();
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    LineReader lines(fd, maxLine);
    size_t count = 0;
    while (const auto line = lines.next()) {
        if (line->size() > maxLine + 1 || ++count > size + 1) __builtin_trap();
        const auto index = controlLineIndex(*line);
        if (index && *index < 0) __builtin_trap();
    }
    ::close(fd);
    return 0;
}
