#pragma once
// Failures on demand, for the tests of the writer under failure. A module built
// with KESTRUM_FAULT_HOOK (the tests' copy, never the tool's) fails at the place
// that the environment variable KESTRUM_WRITER_FAULT names, as the library would
// fail there: "video-encode:3" is the fourth picture sent to the encoder,
// "trailer" the end of the movie. Every other build never fails here.
#include <cstdint>
#include <string>
#include <string_view>

namespace media::av {

#ifdef KESTRUM_FAULT_HOOK
bool injectedFault(std::string_view place, int64_t count = 0);
// Another program taking a file's name under the writer: the name at path becomes
// a symbolic link to path + ".planted".
void plantLinkAt(const std::string& path);
#else
inline bool injectedFault(std::string_view, int64_t = 0) { return false; }
inline void plantLinkAt(const std::string&) {}
#endif

}  // namespace media::av
