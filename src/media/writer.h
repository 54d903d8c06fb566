#pragma once
// The movie writer: a writer on a file, inputs that take samples or pixel buffers,
// a pixel-buffer adaptor with its pool. Calling order, as the commands rely on it:
//   createWriter; make inputs; canAddInput / addInput; startWriting; startSession
//   once; appends; markAsFinished per input; finishWriting, then status().
// The implementation lives in a module loaded at run time (src/media/av/), so that
// commands which never write a movie never load the codec libraries.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file_handle.h"
#include "format_description.h"
#include "geometry.h"
#include "media_time.h"

namespace media {

enum class FileType { quickTimeMovie, mpeg4 };
enum class WriterStatus { unknown, writing, completed, failed, cancelled };

enum class VideoCodec { proRes422, proRes422HQ, proRes4444, hevc, hevcWithAlpha, h264 };
enum class ProfileLevel { none, hevcMain10Auto, h264HighAuto };

// Colour tag texts, used for both output settings and buffer attachments.
inline constexpr std::string_view colorPrimaries709 = "ITU_R_709_2";
inline constexpr std::string_view yCbCrMatrix709 = "ITU_R_709_2";
// (transfer function texts: transferFunction709 / transferFunctionSRGB of format.h)

struct ColorProperties {
    std::string primaries;
    std::string transferFunction;
    std::string yCbCrMatrix;
};

// Encoder properties; an absent entry is one the settings do not name.
struct CompressionProperties {
    std::optional<double> averageBitRate;              // bits per second
    std::optional<double> expectedSourceFrameRate;     // frames per second
    std::optional<double> maxKeyFrameIntervalDuration; // seconds
    std::optional<int64_t> maxKeyFrameInterval;        // frames
    std::optional<bool> allowFrameReordering;
    ProfileLevel profileLevel = ProfileLevel::none;  // the encoder's profile; the level is its own choice
    std::optional<double> targetQualityForAlpha;       // 0 to 1, of HEVC with alpha's alpha

    bool empty() const {
        return !averageBitRate && !expectedSourceFrameRate && !maxKeyFrameIntervalDuration &&
               !maxKeyFrameInterval && !allowFrameReordering && profileLevel == ProfileLevel::none &&
               !targetQualityForAlpha;
    }
};

struct VideoSettings {
    VideoCodec codec = VideoCodec::h264;
    int64_t width = 0;
    int64_t height = 0;
    std::optional<ColorProperties> color;
    std::optional<CompressionProperties> compression;  // only when it holds an entry
};

inline constexpr uint32_t audioFormatLinearPCM = 0x6C70636D;  // 'lpcm'
inline constexpr uint32_t audioFormatMPEG4AAC = 0x61616320;   // 'aac '

// The tag of plain stereo, as an AudioChannelLayout's first field states it.
inline constexpr uint32_t channelLayoutTagStereo = (101u << 16) | 2u;  // 0x650002

struct AudioSettings {
    uint32_t formatID = audioFormatLinearPCM;
    double sampleRate = 48000;
    int channels = 2;
    std::optional<std::vector<uint8_t>> channelLayout;  // AudioChannelLayout bytes
    std::optional<int> linearPCMBitDepth;
    std::optional<bool> linearPCMIsFloat;
    std::optional<bool> linearPCMIsBigEndian;
    std::optional<bool> linearPCMIsNonInterleaved;
    std::optional<int64_t> encoderBitRate;
};

// How raw sound samples handed to an input are laid out.
inline constexpr uint32_t audioFlagIsFloat = 1;
inline constexpr uint32_t audioFlagIsBigEndian = 2;
inline constexpr uint32_t audioFlagIsPacked = 8;
inline constexpr uint32_t audioFlagIsNonInterleaved = 32;

struct AudioStreamDescription {
    double sampleRate = 0;
    uint32_t formatID = audioFormatLinearPCM;
    uint32_t formatFlags = 0;
    uint32_t bytesPerPacket = 0;
    uint32_t framesPerPacket = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 0;
};

// Buffer attachment keys and values.
inline constexpr std::string_view attachmentYCbCrMatrix = "YCbCrMatrix";
inline constexpr std::string_view attachmentColorPrimaries = "ColorPrimaries";
inline constexpr std::string_view attachmentTransferFunction = "TransferFunction";
inline constexpr std::string_view attachmentAlphaChannelMode = "AlphaChannelMode";
inline constexpr std::string_view alphaChannelModeStraight = "StraightAlpha";

// The implementation's own object behind a sample or a picture (a decoded frame, a
// compressed packet). Only the implementation that made it looks inside.
struct NativeObject {
    virtual ~NativeObject() = default;
};

// A picture in memory: up to two planes, each with its base address, stride and
// row count. Memory belongs to `storage`; copies share it. A decoded picture whose
// layout has no code here (pixelFormat 0, no planes) is known by `native` alone.
struct PixelBuffer {
    uint32_t pixelFormat = 0;
    int64_t width = 0;
    int64_t height = 0;
    int planeCount = 0;
    std::array<uint8_t*, 2> planeAddress{};
    std::array<int64_t, 2> bytesPerRow{};
    std::array<int64_t, 2> planeRows{};
    std::map<std::string, std::string, std::less<>> attachments;
    std::shared_ptr<void> storage;
    std::shared_ptr<const NativeObject> native;  // the decoded frame behind it, if any

    // Base-address locking exists for symmetry with platforms that map buffers on
    // demand; here the planes are always addressable.
    void lockBaseAddress() {}
    void unlockBaseAddress() {}
};

// Pixel formats of buffers, most significant byte first: the ones hosts hand over,
// and the 10-bit 4:2:0 the reader may give.
inline constexpr uint32_t pixelFormatBGRA = 0x42475241;  // 'BGRA'
inline constexpr uint32_t pixelFormatRGBA = 0x52474241;  // 'RGBA'
inline constexpr uint32_t pixelFormat2vuy = 0x32767579;  // '2vuy'
inline constexpr uint32_t pixelFormatV210 = 0x76323130;  // 'v210'
inline constexpr uint32_t pixelFormat420v = 0x34323076;  // '420v': 8-bit 4:2:0 bi-planar, video range
inline constexpr uint32_t pixelFormatX420 = 0x78343230;  // 'x420': 10-bit 4:2:0 bi-planar, video range

struct PixelBufferAttributes {
    uint32_t pixelFormat = 0;
    int64_t width = 0;
    int64_t height = 0;
};

// A timed run of samples: raw sound for encode, or a sample read from a movie.
struct SampleBuffer {
    MediaTime presentationTime;
    int64_t sampleCount = 0;
    std::shared_ptr<const std::vector<uint8_t>> data;
    std::shared_ptr<const AudioStreamDescription> audioFormat;
    std::shared_ptr<const PixelBuffer> imageBuffer;  // decoded picture, if any
    std::map<std::string, std::string, std::less<>> attachments;
    std::shared_ptr<const NativeObject> native;  // the implementation's own sample, if it made it
};

// Sound sample attachments: how much of the sample's start and end is not to be
// played (encoder priming and padding), as a decimal count of sound frames at the
// sample's own rate. A compressed sound sample's presentation time is that of its
// first frame, trimmed frames included, so a source's priming lies before the time
// its first played frame has.
inline constexpr std::string_view attachmentTrimDurationAtStart = "TrimDurationAtStart";
inline constexpr std::string_view attachmentTrimDurationAtEnd = "TrimDurationAtEnd";

class WriterInput {
public:
    virtual ~WriterInput() = default;
    virtual void setExpectsMediaDataInRealTime(bool expects) = 0;
    virtual void setMediaTimeScale(int32_t timescale) = 0;
    virtual void setTransform(const AffineTransform& transform) = 0;
    // True when the input takes a sample now. An input is not ready while it runs
    // more than about half a second of media ahead of another unfinished input.
    virtual bool isReadyForMoreMediaData() = 0;
    // Runs block on a serial thread named label whenever the input can take more,
    // until the input is marked finished or the writer is cancelled. After a
    // failure it runs once more (a failed writer's inputs are ready), so the block
    // learns of it through a refused append; then it stops asking.
    virtual void requestMediaDataWhenReady(const std::string& label, std::function<void()> block) = 0;
    virtual bool appendSampleBuffer(const SampleBuffer& sample) = 0;
    virtual void markAsFinished() = 0;
};

class PixelBufferPool {
public:
    virtual ~PixelBufferPool() = default;
    // 0 and a buffer with the adaptor's attributes, or a nonzero status.
    virtual int createPixelBuffer(std::optional<PixelBuffer>& buffer) = 0;
};

class PixelBufferAdaptor {
public:
    virtual ~PixelBufferAdaptor() = default;
    // Present only once writing has started.
    virtual PixelBufferPool* pixelBufferPool() = 0;
    virtual bool appendPixelBuffer(const PixelBuffer& buffer, MediaTime presentationTime) = 0;
};

class Writer {
public:
    virtual ~Writer() = default;
    virtual std::shared_ptr<WriterInput> makeVideoInput(const VideoSettings& settings) = 0;
    virtual std::shared_ptr<WriterInput> makeAudioInput(const AudioSettings& settings) = 0;
    // A sound input that stores compressed samples as they come (no settings), told
    // what they are by sourceFormatHint (a sound format description with its magic
    // cookie, sample rate and channel count).
    virtual std::shared_ptr<WriterInput> makePassthroughAudioInput(const FormatDescription& sourceFormatHint) = 0;
    virtual std::shared_ptr<PixelBufferAdaptor> makeAdaptor(const std::shared_ptr<WriterInput>& input,
                                                            const PixelBufferAttributes& attributes) = 0;
    virtual bool canAddInput(const std::shared_ptr<WriterInput>& input) = 0;
    virtual void addInput(const std::shared_ptr<WriterInput>& input) = 0;
    virtual bool startWriting() = 0;
    virtual void startSession(MediaTime sourceTime) = 0;
    // Finishes the file on another thread, then calls completion there.
    virtual void finishWriting(std::function<void()> completion) = 0;
    virtual void cancelWriting() = 0;
    virtual WriterStatus status() = 0;
    virtual std::optional<std::string> error() = 0;
};

// A writer on the file at path, created when writing starts; or none with the
// reason in error.
std::unique_ptr<Writer> createWriter(const std::string& path, FileType type, std::string& error);

// Whether the writer's file still stands at its path, for a process that can no
// longer see paths itself (a sandboxed job: process/empty_root.h): 0 when it
// does, -1 when another file stands there, or the error looking met.
using PlaceCheck = int (*)();

// A writer that writes file, which the caller has created at path and opened for
// reading and writing: the movie goes into that very file whatever comes to stand
// at the name; path names it in messages, and finishing checks that it still
// stands there (through check, when given). None, with the reason in error, when
// it cannot.
std::unique_ptr<Writer> createWriter(const std::string& path, FileHandle file, FileType type, std::string& error,
                                     PlaceCheck check = nullptr);

// The module's entry point behind createWriter (file: none when it is created at path).
using CreateWriterFunction = std::unique_ptr<Writer> (*)(const std::string& path, FileHandle file, FileType type,
                                                         std::string& error, PlaceCheck check);
inline constexpr const char* createWriterSymbol = "kestrumCreateWriter";

}  // namespace media
