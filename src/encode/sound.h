#pragma once
// The sound track: a raw file of interleaved stereo 32-bit little-endian floats,
// fed to the writer's sound input on a serial thread of its own while the frame
// pump runs.
#include <cstdint>
#include <latch>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "file_handle.h"
#include "media/writer.h"

// Bytes of one stereo frame in the sound file, and of one chunk handed over.
inline constexpr int64_t soundFrameBytes = 8;
inline constexpr int64_t soundChunkBytes = 32768;

// The 32-byte AudioChannelLayout of plain stereo: the stereo tag, no bitmap, no
// channel descriptions (one empty description's room).
std::vector<uint8_t> stereoChannelLayout();

// 24-bit linear PCM for the ProRes kinds, 256 kb/s AAC for the others.
media::AudioSettings soundSettings(std::string_view kindName, double soundRate);

// What the file holds: packed, interleaved, native-endian float stereo.
media::AudioStreamDescription soundSourceFormat(double soundRate);

// The timescale of the sound's timestamps: the rate's integer part. None for a
// rate that is not finite, below 1, or beyond a 32-bit timescale.
std::optional<int32_t> soundTimescale(double soundRate);

// Feeds the whole file to input from a serial thread labelled "sound", then marks
// the input finished and counts done down, exactly once. Returns at once; a sample
// the input refuses, or a file that fails to read, ends the process.
void pumpSound(std::shared_ptr<media::WriterInput> input, std::shared_ptr<FileHandle> file, double soundRate,
               int32_t timescale, std::shared_ptr<std::latch> done);
