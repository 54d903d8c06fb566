#pragma once
// Failures on demand, for the tests of the writer under failure. A module built
// with KESTRUM_FAULT_HOOK (the tests' copy, never the tool's) fails at the place
// that the environment variable KESTRUM_WRITER_FAULT names, as the library would
// fail there: "video-encode:3" is the fourth picture sent to the encoder,
// "trailer" the end of the movie. Every other build never fails here.
#include <cstdint>
#include <string_view>

namespace media::av {

#ifdef KESTRUM_FAULT_HOOK
bool injectedFault(std::string_view place, int64_t count = 0);
#else
inline bool injectedFault(std::string_view, int64_t = 0) { return false; }
#endif

}  // namespace media::av
