/*
 * Steps through the boxes of a file by their headers, with one buffered window serving the header
 * reads. walkBoxes asks the window for up to 16 bytes at each box, has boxHeader judge them and
 * moves on by the declared size. readPayload goes past the window into a buffer of its own.
 */
#include "isobmff/file_boxes.h"

#include <algorithm>
#include <new>

std::optional<ByteView> FileWindow::bytes(int64_t offset, int64_t count) {
    // Clipping first makes the count negative for an offset past the end, which the next line
    // refuses. With length 100, offset 90 and count 16 give 10 bytes.
    count = std::min(count, length_ - offset);
    if (offset < 0 || count < 0 || count > windowSize_) return std::nullopt;
    if (offset < windowStart_ || offset + count > windowStart_ + windowLength_) {
        if (!window_) window_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(windowSize_));
        const int64_t wanted = std::min(windowSize_, length_ - offset);
        const int64_t got = file_.readAt(offset, {window_.get(), static_cast<size_t>(wanted)});
        // The read has overwritten the buffer, so the new range is recorded even when it falls
        // short; the old one would describe bytes that are gone.
        windowStart_ = offset;
        windowLength_ = std::max<int64_t>(got, 0);
        if (got < count) return std::nullopt;
    }
    return ByteView(window_.get() + (offset - windowStart_), static_cast<size_t>(count));
}

Walk walkBoxes(FileWindow& window, int64_t from, int64_t to, const std::function<bool(const FileBox&)>& visit) {
    int64_t p = from;
    while (p <= to - 8) {
        const auto bytes = window.bytes(p, std::min<int64_t>(16, to - p));
        if (!bytes) return Walk::failed;
        const auto header = boxHeader(*bytes, p, to);
        if (!header) return Walk::ended;
        FileBox box{decodeUTF8(bytes->subspan(4, 4)), p, p + header->length, header->size, header->size > to - p};
        if (!visit(box)) return Walk::stopped;
        if (box.cut) return Walk::ended;
        // A size is never below its header's length, so p always advances.
        p += header->size;
    }
    return Walk::ended;
}

std::optional<Payload> readPayload(const FileHandle& file, int64_t from, int64_t to) {
    if (from < 0 || to < from) return std::nullopt;
    Payload payload;
    try {
        payload.data = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(to - from));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    payload.size = static_cast<size_t>(to - from);
    if (!file.readExactlyAt(from, {payload.data.get(), payload.size})) return std::nullopt;
    return payload;
}
