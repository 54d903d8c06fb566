#include "media/av/writer/muxer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "media/av/base/error_text.h"
#include "media/av/base/fault_hook.h"
#include "media/av/base/file_context.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/mathematics.h>
}

namespace media::av {

Muxer::~Muxer() {
    if (format) {
        if (!closed) closeFile();
        avformat_free_context(format);
    }
}

bool Muxer::prepare(const std::string& path_, FileHandle file_, FileType type, PlaceCheck check,
                    std::string& error) {
    path = path_;
    file = std::move(file_);
    placeCheck = check;
    const char* name = type == FileType::quickTimeMovie ? "mov" : "mp4";
    // An MPEG-4 file is made for the web: with its movie box first, a browser
    // starts playing before the download ends. The muxer moves the box there
    // once the media data is written, one extra pass over the file.
    fastStart = type == FileType::mpeg4;
    // The library never opens the path by itself: the movie goes into the file
    // through contexts made here, and the muxer's second open of its name, to move
    // the movie box, gets a reading context on the same file (openAgain).
    if (int code = avformat_alloc_output_context2(&format, nullptr, name, path.c_str()); code < 0 || !format) {
        error = errorText("cannot make a movie", code);
        return false;
    }
    format->opaque = this;
    format->io_open = openAgain;
    format->io_close2 = closeAgain;
    return true;
}

// The file the movie goes into: the caller's, or created here as a writer on a
// path alone always did (an old file at the path is truncated).
bool Muxer::openFile(std::string& error) {
    if (!file) file = FileHandle(path, O_RDWR | O_CREAT | O_TRUNC);
    if (!file) {
        error = errorText("cannot create " + path, AVERROR(errno));
        return false;
    }
    // A link planted at the name from here on must change nothing about the file written.
    if (injectedFault("output-link")) plantLinkAt(path);
    struct stat facts;
    if (fstat(file.get(), &facts) == 0) written = FileIdentity{facts.st_dev, facts.st_ino};
    format->pb = openFileContext(file.get(), true);
    if (!format->pb) {
        error = "out of memory";
        return false;
    }
    return true;
}

// Closes the muxer's context; the first write error it met, or 0. The file itself
// stays open until the muxer goes, for abandon to know it by.
int Muxer::closeFile() {
    return closeFileContext(format->pb);
}

int Muxer::openAgain(AVFormatContext* format, AVIOContext** context, const char* url, int flags, AVDictionary**) {
    const auto* muxer = static_cast<const Muxer*>(format->opaque);
    if (std::string_view(url) != format->url || (flags & AVIO_FLAG_WRITE)) return AVERROR(EPERM);
    *context = openFileContext(muxer->file.get(), false);
    return *context ? 0 : AVERROR(ENOMEM);
}

int Muxer::closeAgain(AVFormatContext*, AVIOContext* context) {
    return closeFileContext(context);
}

int Muxer::addStream(const AVCodecContext& encoder, uint32_t sampleEntry, std::string& error) {
    std::lock_guard lock(mutex);
    AVStream* stream = avformat_new_stream(format, nullptr);
    if (!stream) {
        error = "out of memory";
        return -1;
    }
    if (int code = avcodec_parameters_from_context(stream->codecpar, &encoder); code < 0) {
        error = errorText("cannot describe a track", code);
        return -1;
    }
    stream->codecpar->codec_tag = sampleEntry;
    stream->time_base = encoder.time_base;
    queues.emplace_back();
    queues.back().sampleEntry = sampleEntry;
    return stream->index;
}

int Muxer::addStream(const AVCodecParameters& parameters, AVRational timeBase, std::string& error) {
    std::lock_guard lock(mutex);
    AVStream* stream = avformat_new_stream(format, nullptr);
    if (!stream) {
        error = "out of memory";
        return -1;
    }
    if (int code = avcodec_parameters_copy(stream->codecpar, &parameters); code < 0) {
        error = errorText("cannot describe a track", code);
        return -1;
    }
    stream->time_base = timeBase;
    queues.emplace_back();
    queues.back().sampleEntry = parameters.codec_tag;
    return stream->index;
}

bool Muxer::updateStream(int stream, const AVCodecContext& encoder, std::string& error) {
    std::lock_guard lock(mutex);
    AVCodecParameters* parameters = format->streams[stream]->codecpar;
    // The movie's sample description is written with the trailer, and its codec
    // configuration is taken at the first packet, so both still follow this change.
    if (int code = avcodec_parameters_from_context(parameters, &encoder); code < 0) {
        error = errorText("cannot describe a track", code);
        return false;
    }
    parameters->codec_tag = queues[stream].sampleEntry;
    return true;
}

bool Muxer::setHeaders(int stream, std::span<const uint8_t> headers, std::string& error) {
    std::lock_guard lock(mutex);
    AVCodecParameters* parameters = format->streams[stream]->codecpar;
    auto* bytes = static_cast<uint8_t*>(av_mallocz(headers.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!bytes) {
        error = "out of memory";
        return false;
    }
    std::copy(headers.begin(), headers.end(), bytes);
    av_freep(&parameters->extradata);
    parameters->extradata = bytes;
    parameters->extradata_size = static_cast<int>(headers.size());
    return true;
}

void Muxer::setTransform(int stream, const AffineTransform& transform) {
    std::lock_guard lock(mutex);
    auto* matrix = reinterpret_cast<int32_t*>(
        av_stream_new_side_data(format->streams[stream], AV_PKT_DATA_DISPLAYMATRIX, sizeof(int32_t) * 9));
    if (!matrix) return;
    auto fixed16 = [](double value) { return static_cast<int32_t>(std::llround(value * 65536.0)); };
    matrix[0] = fixed16(transform.a);
    matrix[1] = fixed16(transform.b);
    matrix[2] = 0;
    matrix[3] = fixed16(transform.c);
    matrix[4] = fixed16(transform.d);
    matrix[5] = 0;
    matrix[6] = fixed16(transform.tx);
    matrix[7] = fixed16(transform.ty);
    matrix[8] = 1 << 30;
}

bool Muxer::start(std::string& error) {
    std::lock_guard lock(mutex);
    if (!openFile(error)) return false;
    AVDictionary* options = nullptr;
    if (videoTimescale > 0) av_dict_set_int(&options, "video_track_timescale", videoTimescale, 0);
    if (movieTimescale > 0) av_dict_set_int(&options, "movie_timescale", movieTimescale, 0);
    if (fastStart) av_dict_set(&options, "movflags", "+faststart", 0);
    const int code = avformat_write_header(format, &options);
    av_dict_free(&options);
    if (code < 0) {
        error = errorText("cannot start the movie", code);
        return false;
    }
    started = true;
    return true;
}

bool Muxer::write(int stream, AVPacket& packet, AVRational timeBase, std::string& error) {
    std::lock_guard lock(mutex);
    if (!started || closed || queues[stream].ended) {
        error = "the movie takes no more samples";
        return false;
    }
    Packet queued = makePacket();
    if (!queued || av_packet_ref(queued.get(), &packet) < 0) {
        error = "out of memory";
        return false;
    }
    if (injectedFault("mux-write", packetsTaken++)) {
        error = errorText("cannot write the movie", AVERROR(EIO));
        return false;
    }
    queued->stream_index = stream;
    av_packet_rescale_ts(queued.get(), timeBase, format->streams[stream]->time_base);
    queues[stream].packets.push_back(std::move(queued));
    return flushReady(error);
}

bool Muxer::endStream(int stream, std::string& error) {
    std::lock_guard lock(mutex);
    queues[stream].ended = true;
    return !started || closed || flushReady(error);
}

bool Muxer::flushReady(std::string& error) {
    while (true) {
        int earliest = -1;
        for (int index = 0; index < static_cast<int>(queues.size()); ++index) {
            const StreamQueue& queue = queues[index];
            if (queue.packets.empty()) {
                if (!queue.ended) return true;  // its next packet may come before all queued ones
                continue;
            }
            if (earliest < 0) {
                earliest = index;
                continue;
            }
            const AVPacket& candidate = *queue.packets.front();
            const AVPacket& best = *queues[earliest].packets.front();
            if (av_compare_ts(candidate.dts, format->streams[index]->time_base, best.dts,
                              format->streams[earliest]->time_base) < 0)
                earliest = index;
        }
        if (earliest < 0) return true;
        Packet packet = std::move(queues[earliest].packets.front());
        queues[earliest].packets.pop_front();
        if (int code = av_write_frame(format, packet.get()); code < 0) {
            error = errorText("cannot write the movie", code);
            return false;
        }
    }
}

bool Muxer::finish(std::string& error) {
    std::lock_guard lock(mutex);
    if (!started || closed) {
        error = "the movie was not started";
        return false;
    }
    for (auto& queue : queues) queue.ended = true;
    if (!flushReady(error)) return false;
    int code = injectedFault("trailer") ? AVERROR(EIO) : av_write_trailer(format);
    const int closeCode = closeFile();
    closed = true;
    if (code >= 0) code = closeCode;
    if (code < 0) {
        error = errorText("cannot finish the movie", code);
        return false;
    }
    return stillAtPath(error);
}

// The movie is written through the descriptor opened at the start, which goes on
// taking bytes after its folder is removed or another file takes its name. A
// movie finished there is nowhere the caller can find it: that is a failure, not
// a finished movie.
bool Muxer::stillAtPath(std::string& error) const {
    // stat did not see the file just created there: nothing to compare with.
    if (!written) return true;
    const int found = placeCheck ? placeCheck() : lookAtPath();
    if (found > 0) {
        error = errorText("cannot finish the movie", AVERROR(found));
        return false;
    }
    if (found < 0) {
        error = "cannot finish the movie: another file took its place";
        return false;
    }
    return true;
}

int Muxer::lookAtPath() const {
    struct stat facts;
    if (stat(path.c_str(), &facts) != 0) return errno;
    return facts.st_dev == written->device && facts.st_ino == written->inode ? 0 : -1;
}

void Muxer::abandon() {
    std::lock_guard lock(mutex);
    if (closed) return;
    closed = true;
    for (auto& queue : queues) queue.packets.clear();
    if (format && format->pb) {
        closeFile();
        // Only the movie this writer made goes, never whatever took its name since.
        struct stat facts;
        if (written && lstat(path.c_str(), &facts) == 0 && S_ISREG(facts.st_mode) &&
            facts.st_dev == written->device && facts.st_ino == written->inode)
            std::remove(path.c_str());
    }
}

}  // namespace media::av
