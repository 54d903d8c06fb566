#pragma once
// The movie file: streams, header, packets interleaved by time across streams,
// trailer. Packets may come from several threads at once; writing is serialised
// here, and a stream's packets wait only while another stream that has not ended
// has nothing queued, so a stream that ends early never holds the others back.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

#include "file_handle.h"
#include "media/av/base/handles.h"
#include "media/writer.h"

namespace media::av {

class Muxer {
public:
    Muxer() = default;
    Muxer(const Muxer&) = delete;
    Muxer& operator=(const Muxer&) = delete;
    ~Muxer();

    // Prepares a movie of type at path, written into file (open for reading and
    // writing, made by the caller), or, without one, into a file created at path
    // when the movie starts. path names the file in messages and in the check
    // that the finished movie is still there, which check makes when given.
    bool prepare(const std::string& path, FileHandle file, FileType type, PlaceCheck check, std::string& error);

    // A new stream described by encoder, with its sample entry tag (0: the
    // format's own); its index, or -1.
    int addStream(const AVCodecContext& encoder, uint32_t sampleEntry, std::string& error);
    // A new stream of samples stored as they come, described by parameters and
    // timed in timeBase; its index, or -1.
    int addStream(const AVCodecParameters& parameters, AVRational timeBase, std::string& error);
    // Describes stream afresh from encoder (an encoder opened again before its
    // first packet); the sample entry tag stays.
    bool updateStream(int stream, const AVCodecContext& encoder, std::string& error);
    // The stream's codec headers (the encoder's extradata) replaced by headers.
    bool setHeaders(int stream, std::span<const uint8_t> headers, std::string& error);
    void setTransform(int stream, const AffineTransform& transform);
    // The video track's timescale; 0 leaves the format's own choice.
    void setVideoTimescale(int32_t timescale) { videoTimescale = timescale; }
    // The movie's own timescale, in which its edit lists measure the tracks; 0
    // leaves the format's own choice.
    void setMovieTimescale(int32_t timescale) { movieTimescale = timescale; }

    // Creates the file and writes the header.
    bool start(std::string& error);
    // Queues packet (timed in timeBase) and writes whatever the interleaving allows.
    bool write(int stream, AVPacket& packet, AVRational timeBase, std::string& error);
    // No more packets will come for stream.
    bool endStream(int stream, std::string& error);
    // Writes the trailer and closes the file; every stream must have ended.
    bool finish(std::string& error);
    // Closes the file without finishing it and removes it, if it still stands at
    // its path; another file that took the name meanwhile stays.
    void abandon();

private:
    struct StreamQueue {
        std::deque<Packet> packets;
        bool ended = false;
        uint32_t sampleEntry = 0;
    };
    bool flushReady(std::string& error);
    bool stillAtPath(std::string& error) const;
    // What stands at path as this process sees it: 0 the file written, -1 another,
    // or the error stat met.
    int lookAtPath() const;
    bool openFile(std::string& error);
    int closeFile();
    static int openAgain(AVFormatContext* format, AVIOContext** context, const char* url, int flags,
                         AVDictionary** options);
    static int closeAgain(AVFormatContext* format, AVIOContext* context);

    // Which file the movie went into when it was created.
    struct FileIdentity {
        dev_t device;
        ino_t inode;
    };

    std::mutex mutex;
    AVFormatContext* format = nullptr;
    std::string path;
    FileHandle file;
    std::optional<FileIdentity> written;
    PlaceCheck placeCheck = nullptr;
    std::deque<StreamQueue> queues;  // a deque: queues never move
    int32_t videoTimescale = 0;
    int32_t movieTimescale = 0;
    int64_t packetsTaken = 0;
    bool fastStart = false;  // the movie box goes before the media data
    bool started = false;
    bool closed = false;
};

}  // namespace media::av
