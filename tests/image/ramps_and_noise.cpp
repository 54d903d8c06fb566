/*
 * Allocates a 16-bit planar frame and fills its three planes in turn, with computed values in the
 * upper rows and fixed-seed random ones below.
 */
#include "ramps_and_noise.h"

#include <cstdint>
#include <random>

Picture rampsAndNoise(int width, int height) {
    Picture picture(av_frame_alloc());
    picture->format = AV_PIX_FMT_YUV420P16;
    picture->width = width;
    picture->height = height;
    // Format and size must be set first, as the buffer is sized from them.
    if (av_frame_get_buffer(picture.get(), 64) < 0) return nullptr;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> code(0, 65535);
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? height : (height + 1) / 2, columns = plane == 0 ? width : (width + 1) / 2;
        for (int row = 0; row < rows; ++row) {
            // linesize counts bytes, so the row offset is added before the cast to samples.
            auto* line = reinterpret_cast<uint16_t*>(picture->data[plane] + row * picture->linesize[plane]);
            for (int column = 0; column < columns; ++column) {
                // In ramp rows chroma changes only from row to row, staying within 14768 to 50767.
                const bool ramp = row < rows / 2;
                if (plane == 0) line[column] = static_cast<uint16_t>(ramp ? column * 65535 / (columns - 1) : code(random));
                else line[column] = static_cast<uint16_t>(ramp ? 32768 + (row * 7919 + plane * 104729) % 36000 - 18000 : code(random));
            }
        }
    }
    return picture;
}
