/*
 * Lets the library's buffered I/O run on a descriptor that is already open, through callbacks
 * given to avio_alloc_context. They share one heap-allocated FilePlace, whose position stands in
 * for the descriptor's own offset, which pread and pwrite leave alone. openFileContext allocates
 * that state and closeFileContext frees it, so a context must be closed here.
 */
#include "media/av/base/file_context.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace media::av {

namespace {

struct FilePlace {
    int fd;
    int64_t position = 0;
};

int readAt(void* opaque, uint8_t* into, int size) {
    auto* place = static_cast<FilePlace*>(opaque);
    while (true) {
        const ssize_t n = ::pread(place->fd, into, static_cast<size_t>(size), place->position);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR_EOF;
        place->position += n;
        return static_cast<int>(n);
    }
}

// Loops because pwrite may take fewer bytes than asked: if 40000 of 65536 are written, the next
// turn writes 25536 from bytes + 40000.
int writeAt(void* opaque, uint8_t* bytes, int size) {
    auto* place = static_cast<FilePlace*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(place->fd, bytes + done, static_cast<size_t>(size - done), place->position);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR(EIO);
        place->position += n;
        done += static_cast<int>(n);
    }
    return done;
}

int64_t seekTo(void* opaque, int64_t offset, int whence) {
    auto* place = static_cast<FilePlace*>(opaque);
    struct stat facts {};
    // AVSEEK_FORCE may be or'ed into whence; left in, it would match no case below and give
    // EINVAL.
    const int how = whence & ~AVSEEK_FORCE;
    if (how == AVSEEK_SIZE || how == SEEK_END) {
        if (::fstat(place->fd, &facts) != 0) return AVERROR(errno);
        if (how == AVSEEK_SIZE) return facts.st_size;
    }
    int64_t to = 0;
    switch (how) {
    case SEEK_SET: to = offset; break;
    case SEEK_CUR: to = place->position + offset; break;
    case SEEK_END: to = facts.st_size + offset; break;
    default: return AVERROR(EINVAL);
    }
    if (to < 0) return AVERROR(EINVAL);
    place->position = to;
    return to;
}

constexpr int bufferSize = 64 * 1024;

}  // namespace

AVIOContext* openFileContext(int fd, bool writable) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
    if (!buffer) return nullptr;
    auto* place = new FilePlace{fd};
    AVIOContext* context =
        avio_alloc_context(buffer, bufferSize, writable ? 1 : 0, place, readAt, writable ? writeAt : nullptr, seekTo);
    if (!context) {
        av_free(buffer);
        delete place;
    }
    return context;
}

int closeFileContext(AVIOContext*& context) {
    if (!context) return 0;
    // Comes before the delete below, since flushing calls writeAt, which uses the FilePlace.
    if (context->write_flag) avio_flush(context);
    const int error = context->error;
    delete static_cast<FilePlace*>(context->opaque);
    // Freed through the context, as the library may have replaced the buffer allocated at opening;
    // avio_context_free leaves it alone.
    av_freep(&context->buffer);
    avio_context_free(&context);
    return error < 0 ? error : 0;
}

}  // namespace media::av
