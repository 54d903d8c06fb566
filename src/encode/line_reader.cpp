/*
 * Cuts a descriptor's bytes into lines, keeping what follows a line feed in buffer_ for the next
 * call.
 */
#include "encode/line_reader.h"

#include <cerrno>
#include <unistd.h>

std::optional<std::string> LineReader::next() {
    for (;;) {
        const size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        // Checked before reading more, so an unfinished line outgrows the limit by at most one
        // block.
        if (buffer_.size() > maxLine_) return std::nullopt;
        if (atEnd_) {
            if (buffer_.empty()) return std::nullopt;
            std::string line = std::move(buffer_);
            // A moved-from string has unspecified contents; clearing it makes the next call report
            // the end.
            buffer_.clear();
            return line;
        }
        char block[4096];
        const ssize_t n = ::read(fd_, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) atEnd_ = true;
        else buffer_.append(block, static_cast<size_t>(n));
    }
}
