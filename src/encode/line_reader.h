#pragma once
// Lines from a descriptor, read in blocks. The line end ("\n" or "\r\n") is removed;
// a last line without one is still a line. A line longer than maxLine ends the
// reading as end of input would, so a peer that never sends a line feed cannot make
// the buffer grow without bound.
#include <cstddef>
#include <optional>
#include <string>

class LineReader {
public:
    LineReader(int fd, size_t maxLine) : fd_(fd), maxLine_(maxLine) {}

    // The next line; none at the end of input, after a read error, or past maxLine.
    std::optional<std::string> next();

private:
    int fd_;
    size_t maxLine_;
    std::string buffer_;
    bool atEnd_ = false;
};
