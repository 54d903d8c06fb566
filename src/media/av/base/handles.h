/*
 * Ties FFmpeg objects to std::unique_ptr, so that an early return after a failed step gives back
 * what was made before it. Where the library wants the address of a pointer, the functor passes
 * that of its own by-value copy, and the library nulls only this copy.
 */
#pragma once
// Owning handles for the FFmpeg objects the module makes: each frees its object
// with the library's own release function.
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace media::av {

struct CodecContextRelease {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
// Drops the frame's references to its buffers; picture memory that another frame still refers to
// lives on.
struct FrameRelease {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketRelease {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScaleRelease {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct ResampleRelease {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct AudioFifoRelease {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};
// Buffers drawn from the pool stay valid after this: the library frees the pool once the last of
// them has come back.
struct BufferPoolRelease {
    void operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }
};
struct BufferRelease {
    void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};

using CodecContext = std::unique_ptr<AVCodecContext, CodecContextRelease>;
using Frame = std::unique_ptr<AVFrame, FrameRelease>;
using Packet = std::unique_ptr<AVPacket, PacketRelease>;
using ScaleContext = std::unique_ptr<SwsContext, ScaleRelease>;
using ResampleContext = std::unique_ptr<SwrContext, ResampleRelease>;
using AudioFifo = std::unique_ptr<AVAudioFifo, AudioFifoRelease>;
using BufferPool = std::unique_ptr<AVBufferPool, BufferPoolRelease>;
using Buffer = std::unique_ptr<AVBufferRef, BufferRelease>;

// Empty when allocation fails, so test it before use.
inline Frame makeFrame() { return Frame(av_frame_alloc()); }
inline Packet makePacket() { return Packet(av_packet_alloc()); }

}  // namespace media::av
