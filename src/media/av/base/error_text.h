#pragma once
// FFmpeg's error codes as one-line texts.
#include <string>

namespace media::av {

// The library's description of code, in lower case ("invalid argument").
std::string errorText(int code);

// what, a colon and the description of code: "cannot open out.mov: no such file or directory".
std::string errorText(const std::string& what, int code);

}  // namespace media::av
