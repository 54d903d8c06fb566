#pragma once
// Walking boxes that lie in a file, header by header, without reading their payloads:
// the top level of a movie file, or the inside of a box whose payload is not read.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "file_handle.h"
#include "isobmff/box.h"

// Bytes of a file read through a window, so that headers lying close together cost
// one read. A window of 16 bytes reads each header alone and nothing of the media
// data around it.
class FileWindow {
public:
    static constexpr int64_t defaultSize = 64 * 1024;

    FileWindow(const FileHandle& file, int64_t length, int64_t windowSize = defaultSize)
        : file_(file), length_(length), windowSize_(windowSize < 16 ? 16 : windowSize) {}

    const FileHandle& file() const { return file_; }
    int64_t length() const { return length_; }

    int64_t size() const { return windowSize_; }

    // The count bytes at offset (count <= size()), or fewer where the file ends;
    // absent when the read failed. The view lasts until the next call.
    std::optional<ByteView> bytes(int64_t offset, int64_t count);

private:
    const FileHandle& file_;
    int64_t length_;
    int64_t windowSize_;
    std::unique_ptr<uint8_t[]> window_;  // filled by the read, never zeroed first
    int64_t windowStart_ = 0, windowLength_ = 0;
};

// One box found in a file.
struct FileBox {
    std::string type;  // as box() decodes it
    int64_t offset = 0;  // first byte of the header
    int64_t from = 0;    // first payload byte
    int64_t size = 0;    // as declared, header included
    bool cut = false;    // it runs past the end of the range walked

    int64_t to() const { return offset + size; }  // only for a box that is not cut
};

enum class Walk { ended, stopped, failed };

// Calls visit for each box lying one after another between from and to, until it
// returns false (stopped) or a box cannot be read (ended: the same rules as boxes()).
// A box that runs past to is still given to visit, as cut, and ends the walk.
// failed when the file could not be read.
Walk walkBoxes(FileWindow& window, int64_t from, int64_t to, const std::function<bool(const FileBox&)>& visit);

// The payload of a box that lies whole in the file, read into a buffer of its size
// that is not zeroed first. Absent when the read fails or the buffer cannot be had.
struct Payload {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;

    ByteView bytes() const { return {data.get(), size}; }
};
std::optional<Payload> readPayload(const FileHandle& file, int64_t from, int64_t to);
