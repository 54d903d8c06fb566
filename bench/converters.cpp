// Speed and accuracy of the ways from a host's 8-bit RGBA picture to the planar
// YCbCr layouts the encoders take: swscale as the writer sets it up, zimg, libyuv
// and our own rgbToYuv, timed in alternating rounds on one 1080p picture.
//
// Every contender converts the same picture (smooth gradients, camera-like noise,
// hard-edged shapes, straight alpha) with the BT.709 matrix from full-range RGB
// into video-range YCbCr. Each round times 20 conversions of every contender and
// target, in an order that rotates from round to round; the table gives the
// medians over the rounds, wall clock and the process's CPU time per picture
// (which counts both threads of a two-band run). The accuracy columns compare one
// conversion with a double-precision reference in output code values: luma
// exactly; chroma against the same reference filtered the way the contender sites
// and filters its chroma, away from the picture's edges, where each library
// treats its border in its own way.
//
//   cmake --build build --target bench_converters && build/bench_converters [rounds] [pictures]
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include <libyuv.h>
#include <zimg.h>

#include "media/av/rgb_to_yuv.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int64_t stride = width * 4;
// Chroma is compared this many luma pixels away from every edge of the picture.
constexpr int chromaBorder = 8;

// BT.709 luma weights.
constexpr double kr = 0.2126;
constexpr double kb = 0.0722;
constexpr double kg = 1.0 - kr - kb;

struct Target {
    const char* name;
    AVPixelFormat format;
    int depth;
    int log2ChromaWidth;
    int log2ChromaHeight;
    bool alpha;
};

const Target targets[] = {
    {"yuv422p10le", AV_PIX_FMT_YUV422P10LE, 10, 1, 0, false},
    {"yuva444p10le", AV_PIX_FMT_YUVA444P10LE, 10, 0, 0, true},
    {"yuv420p10le", AV_PIX_FMT_YUV420P10LE, 10, 1, 1, false},
    {"yuv420p", AV_PIX_FMT_YUV420P, 8, 1, 1, false},
};

// ---------------------------------------------------------------------------
// The picture.

// A picture as a host paints it: gradients in all three channels, noise a camera
// would leave, saturated hard-edged boxes, one-pixel stripes like small text, a
// diagonal edge; alpha opaque mostly, with a ramp, a hole and a hard-edged disc.
std::vector<uint8_t> makePicture() {
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * height);
    std::mt19937 random(20261217);
    std::normal_distribution<double> noise(0.0, 3.0);
    auto clamp8 = [](double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = x / double(width - 1);
            const double v = y / double(height - 1);
            double r = 255.0 * u;
            double g = 255.0 * v;
            double b = 128.0 + 90.0 * std::sin(6.0 * u + 4.0 * v) * std::cos(3.0 * v);
            double a = 255.0;
            if (x > 200 && x < 520 && y > 150 && y < 400) r = 250, g = 5, b = 10;
            if (x > 600 && x < 900 && y > 150 && y < 400) r = 10, g = 240, b = 20;
            if (x > 980 && x < 1300 && y > 150 && y < 400) r = 0, g = 10, b = 255;
            if (x > 1400 && x < 1800 && y > 700 && y < 1000 && (x + y / 3) % 2 == 0) r = g = b = 255;
            else if (x > 1400 && x < 1800 && y > 700 && y < 1000) r = g = b = 0;
            if (x + 2 * y > 2600 && x < 1300) r = 255 - r, g = 255 - g;
            r += noise(random), g += noise(random), b += noise(random);
            if (y > 480 && y < 640) a = 255.0 * u;
            if (x > 100 && x < 400 && y > 700 && y < 900) a = 0;
            const double dx = x - 800.0, dy = y - 800.0;
            if (dx * dx + dy * dy < 150.0 * 150.0) a = 96;
            uint8_t* pixel = &pixels[static_cast<size_t>(y * stride + x * 4)];
            pixel[0] = clamp8(r), pixel[1] = clamp8(g), pixel[2] = clamp8(b), pixel[3] = clamp8(a);
        }
    }
    return pixels;
}

// ---------------------------------------------------------------------------
// The reference: every value in double precision, unrounded.

struct Reference {
    std::vector<double> y, cb, cr;  // Y' in [0, 1], Cb and Cr in [-0.5, 0.5]
};

Reference makeReference(const std::vector<uint8_t>& pixels) {
    Reference reference;
    const size_t count = static_cast<size_t>(width) * height;
    reference.y.resize(count), reference.cb.resize(count), reference.cr.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const double r = pixels[i * 4] / 255.0, g = pixels[i * 4 + 1] / 255.0, b = pixels[i * 4 + 2] / 255.0;
        const double y = kr * r + kg * g + kb * b;
        reference.y[i] = y;
        reference.cb[i] = (b - y) / (2.0 * (1.0 - kb));
        reference.cr[i] = (r - y) / (2.0 * (1.0 - kr));
    }
    return reference;
}

// How a contender places and filters its chroma along one axis when it halves it.
enum class Filter { none, box, triangle, bicubic };
struct AxisChroma {
    Filter filter = Filter::none;
    bool centred = false;  // between the two luma samples, else on the first (cosited)
};
struct ChromaModel {
    AxisChroma horizontal, vertical;
};

// The weight of a source sample at `distance` source pixels from a halved
// sample's position. Halving stretches each kernel to twice its width.
double kernel(Filter filter, double distance) {
    const double d = std::abs(distance) / 2.0;
    switch (filter) {
    case Filter::none: return distance == 0.0 ? 1.0 : 0.0;
    case Filter::box: return d < 0.5 ? 1.0 : 0.0;
    case Filter::triangle: return std::max(0.0, 1.0 - d);
    case Filter::bicubic: {
        // swscale's bicubic: Mitchell-Netravali with B = 0, C = 0.6.
        const double b = 0.0, c = 0.6;
        if (d < 1.0)
            return ((12 - 9 * b - 6 * c) * d * d * d + (-18 + 12 * b + 6 * c) * d * d + (6 - 2 * b)) / 6.0;
        if (d < 2.0)
            return ((-b - 6 * c) * d * d * d + (6 * b + 30 * c) * d * d + (-12 * b - 48 * c) * d + (8 * b + 24 * c)) /
                   6.0;
        return 0.0;
    }
    }
    return 0.0;
}

// Halves (or keeps) one axis of a plane of `count` samples a line, `lines` lines,
// reading along `axisStep` and across `lineStep`; edges repeat the last sample.
struct Taps {
    std::vector<std::vector<std::pair<int, double>>> forOutput;
};

Taps taps(AxisChroma axis, int inputs, int outputs) {
    Taps result;
    for (int j = 0; j < outputs; ++j) {
        std::vector<std::pair<int, double>> weights;
        if (axis.filter == Filter::none) {
            weights.push_back({j, 1.0});
        } else {
            const double position = 2.0 * j + (axis.centred ? 0.5 : 0.0);
            double sum = 0;
            for (int i = static_cast<int>(position) - 5; i <= static_cast<int>(position) + 5; ++i) {
                const double w = kernel(axis.filter, i - position);
                if (w == 0) continue;
                weights.push_back({std::clamp(i, 0, inputs - 1), w});
                sum += w;
            }
            for (auto& weight : weights) weight.second /= sum;
        }
        result.forOutput.push_back(std::move(weights));
    }
    return result;
}

std::vector<double> resampleChroma(const std::vector<double>& plane, const ChromaModel& model, int chromaWidth,
                                   int chromaHeight) {
    const Taps across = taps(model.horizontal, width, chromaWidth);
    const Taps down = taps(model.vertical, height, chromaHeight);
    std::vector<double> rows(static_cast<size_t>(chromaWidth) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < chromaWidth; ++x) {
            double sum = 0;
            for (auto [i, w] : across.forOutput[x]) sum += w * plane[static_cast<size_t>(y) * width + i];
            rows[static_cast<size_t>(y) * chromaWidth + x] = sum;
        }
    std::vector<double> out(static_cast<size_t>(chromaWidth) * chromaHeight);
    for (int y = 0; y < chromaHeight; ++y)
        for (int x = 0; x < chromaWidth; ++x) {
            double sum = 0;
            for (auto [i, w] : down.forOutput[y]) sum += w * rows[static_cast<size_t>(i) * chromaWidth + x];
            out[static_cast<size_t>(y) * chromaWidth + x] = sum;
        }
    return out;
}

struct ErrorStats {
    double max = 0, meanAbsolute = 0, bias = 0;
};

struct Accuracy {
    ErrorStats luma, chroma, alpha;
};

int sampleAt(const AVFrame& frame, int plane, int x, int y, int depth) {
    const uint8_t* row = frame.data[plane] + static_cast<ptrdiff_t>(y) * frame.linesize[plane];
    if (depth == 8) return row[x];
    return row[2 * x] | row[2 * x + 1] << 8;
}

class ErrorSum {
public:
    void add(double error) {
        max = std::max(max, std::abs(error));
        absolute += std::abs(error);
        signedSum += error;
        ++count;
    }
    ErrorStats stats() const { return {max, absolute / double(count), signedSum / double(count)}; }

private:
    double max = 0, absolute = 0, signedSum = 0;
    int64_t count = 0;
};

Accuracy measure(const AVFrame& out, const Target& target, const std::vector<uint8_t>& pixels,
                 const Reference& reference, const ChromaModel& model) {
    const double scale = double(1 << (target.depth - 8));
    const double lumaRange = 219.0 * scale, lumaBlack = 16.0 * scale;
    const double chromaRange = 224.0 * scale, chromaZero = 128.0 * scale;
    Accuracy accuracy;
    ErrorSum luma, chroma, alpha;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            luma.add(sampleAt(out, 0, x, y, target.depth) - (lumaBlack + lumaRange * reference.y[i]));
            if (target.alpha)
                alpha.add(sampleAt(out, 3, x, y, target.depth) -
                          pixels[i * 4 + 3] * double((1 << target.depth) - 1) / 255.0);
        }
    const int chromaWidth = width >> target.log2ChromaWidth;
    const int chromaHeight = height >> target.log2ChromaHeight;
    const std::vector<double> cb = resampleChroma(reference.cb, model, chromaWidth, chromaHeight);
    const std::vector<double> cr = resampleChroma(reference.cr, model, chromaWidth, chromaHeight);
    for (int y = 0; y < chromaHeight; ++y) {
        if ((y << target.log2ChromaHeight) < chromaBorder || (y << target.log2ChromaHeight) >= height - chromaBorder)
            continue;
        for (int x = 0; x < chromaWidth; ++x) {
            if ((x << target.log2ChromaWidth) < chromaBorder || (x << target.log2ChromaWidth) >= width - chromaBorder)
                continue;
            const size_t i = static_cast<size_t>(y) * chromaWidth + x;
            chroma.add(sampleAt(out, 1, x, y, target.depth) - (chromaZero + chromaRange * cb[i]));
            chroma.add(sampleAt(out, 2, x, y, target.depth) - (chromaZero + chromaRange * cr[i]));
        }
    }
    accuracy.luma = luma.stats();
    accuracy.chroma = chroma.stats();
    if (target.alpha) accuracy.alpha = alpha.stats();
    return accuracy;
}

// ---------------------------------------------------------------------------
// The contenders. Each is set up once per target and then converts the picture
// into its own output frame as often as asked.

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

Frame makeOutput(AVPixelFormat format) {
    Frame frame(av_frame_alloc());
    if (!frame) return nullptr;
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 64) < 0) return nullptr;
    return frame;
}

class Converter {
public:
    virtual ~Converter() = default;
    virtual void convert() = 0;
    Frame output;
    ChromaModel chroma;
    bool givesRequiredResult = true;
    std::string note;
};

struct Contender {
    std::string name;
    std::function<std::unique_ptr<Converter>(const Target&, const uint8_t* pixels)> make;
};

// 1. swscale, set up as src/media/av/picture_converter.cpp sets it up.
struct SwsFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

class SwscaleConverter : public Converter {
public:
    SwscaleConverter(const Target& target, const uint8_t* pixels_) : pixels(pixels_) {
        output = makeOutput(target.format);
        scaler.reset(sws_alloc_context());
        if (!output || !scaler) return;
        av_opt_set_int(scaler.get(), "srcw", width, 0);
        av_opt_set_int(scaler.get(), "srch", height, 0);
        av_opt_set_int(scaler.get(), "src_format", AV_PIX_FMT_RGBA, 0);
        av_opt_set_int(scaler.get(), "dstw", width, 0);
        av_opt_set_int(scaler.get(), "dsth", height, 0);
        av_opt_set_int(scaler.get(), "dst_format", target.format, 0);
        const bool halfHeightChroma = target.log2ChromaHeight > 0;
        av_opt_set_int(scaler.get(), "sws_flags", SWS_BICUBIC | (halfHeightChroma ? 0 : SWS_FULL_CHR_H_INP), 0);
        av_opt_set_int(scaler.get(), "threads", 1, 0);
        if (sws_init_context(scaler.get(), nullptr, nullptr) < 0) {
            output.reset();
            return;
        }
        sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(SWS_CS_ITU709), 1,
                                 sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
        // Chroma sits between luma samples (swscale's default). With full chroma
        // input it is filtered by the bicubic scaler; without, pairs across are
        // averaged as they are read and the bicubic scaler halves the height.
        if (target.log2ChromaWidth)
            chroma.horizontal = {halfHeightChroma ? Filter::box : Filter::bicubic, true};
        if (halfHeightChroma) chroma.vertical = {Filter::bicubic, true};
    }
    void convert() override {
        const uint8_t* source[4] = {pixels, nullptr, nullptr, nullptr};
        const int sourceStride[4] = {static_cast<int>(stride), 0, 0, 0};
        sws_scale(scaler.get(), source, sourceStride, 0, height, output->data, output->linesize);
    }

private:
    const uint8_t* pixels;
    std::unique_ptr<SwsContext, SwsFree> scaler;
};

// 2. zimg, which takes planar pixels only: either unpacked row by row as its
// graph asks for them (one pass over the picture), or all at once before.
struct ZimgGraphFree {
    void operator()(zimg_filter_graph* graph) const { zimg_filter_graph_free(graph); }
};
struct AlignedFree {
    void operator()(void* memory) const { std::free(memory); }
};
using Aligned = std::unique_ptr<uint8_t, AlignedFree>;

Aligned alignedBytes(size_t size) {
    return Aligned(static_cast<uint8_t*>(std::aligned_alloc(64, (size + 63) / 64 * 64)));
}

class ZimgConverter : public Converter {
public:
    ZimgConverter(const Target& target, const uint8_t* pixels_, bool rowByRow_, bool zimgAlpha)
        : pixels(pixels_), rowByRow(rowByRow_), planes(target.alpha && zimgAlpha ? 4 : 3),
          ourAlpha(target.alpha && !zimgAlpha) {
        output = makeOutput(target.format);
        if (!output) return;
        zimg_image_format source, destination;
        zimg_image_format_default(&source, ZIMG_API_VERSION);
        zimg_image_format_default(&destination, ZIMG_API_VERSION);
        source.width = destination.width = width;
        source.height = destination.height = height;
        source.pixel_type = ZIMG_PIXEL_BYTE;
        source.color_family = ZIMG_COLOR_RGB;
        source.matrix_coefficients = ZIMG_MATRIX_RGB;
        source.depth = 8;
        source.pixel_range = ZIMG_RANGE_FULL;
        destination.pixel_type = target.depth > 8 ? ZIMG_PIXEL_WORD : ZIMG_PIXEL_BYTE;
        destination.depth = static_cast<unsigned>(target.depth);
        destination.color_family = ZIMG_COLOR_YUV;
        destination.matrix_coefficients = ZIMG_MATRIX_BT709;
        destination.pixel_range = ZIMG_RANGE_LIMITED;
        destination.subsample_w = static_cast<unsigned>(target.log2ChromaWidth);
        destination.subsample_h = static_cast<unsigned>(target.log2ChromaHeight);
        destination.chroma_location = ZIMG_CHROMA_LEFT;
        source.alpha = destination.alpha = planes == 4 ? ZIMG_ALPHA_STRAIGHT : ZIMG_ALPHA_NONE;
        zimg_graph_builder_params params;
        zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
        params.resample_filter_uv = ZIMG_RESIZE_BILINEAR;
        params.dither_type = ZIMG_DITHER_NONE;
        graph.reset(zimg_filter_graph_build(&source, &destination, &params));
        if (!graph) {
            output.reset();
            return;
        }
        size_t tmpSize = 0;
        unsigned buffering = 0;
        if (zimg_filter_graph_get_tmp_size(graph.get(), &tmpSize) ||
            zimg_filter_graph_get_input_buffering(graph.get(), &buffering)) {
            output.reset();
            return;
        }
        tmp = alignedBytes(tmpSize);
        // Row by row, the planes are a ring of as many rows as the graph keeps.
        const unsigned rows = rowByRow ? std::min<unsigned>(buffering, height) : height;
        mask = rowByRow ? zimg_select_buffer_mask(rows) : ZIMG_BUFFER_MAX;
        const unsigned ringRows = mask == ZIMG_BUFFER_MAX ? height : mask + 1;
        planeStride = (width + 63) / 64 * 64;
        for (int p = 0; p < planes; ++p) {
            planar[p] = alignedBytes(static_cast<size_t>(planeStride) * ringRows);
            in.plane[p] = {planar[p].get(), planeStride, mask};
        }
        in.version = out.version = ZIMG_API_VERSION;
        for (int p = 0; p < planes; ++p) out.plane[p] = {output->data[p], output->linesize[p], ZIMG_BUFFER_MAX};
        if (ourAlpha) {
            alphaPlane = output->data[3];
            alphaStride = output->linesize[3];
        }
        // Chroma on the first luma sample across, between the two lines down
        // (zimg's left siting); halved by its bilinear filter.
        if (target.log2ChromaWidth) chroma.horizontal = {Filter::triangle, false};
        if (target.log2ChromaHeight) chroma.vertical = {Filter::triangle, true};
        if (planes == 4) note = "zimg's own alpha: colour under alpha 0 turns black";
        else if (ourAlpha) note = "alpha written by the unpacker";
        if (!rowByRow) note += note.empty() ? "unpacks the whole picture first" : "; unpacks the whole picture first";
    }

    void convert() override {
        if (rowByRow) {
            zimg_filter_graph_process(graph.get(), &in, &out, tmp.get(), unpack, this, nullptr, nullptr);
        } else {
            for (unsigned y = 0; y < height; ++y) unpackRow(y, 0, width);
            zimg_filter_graph_process(graph.get(), &in, &out, tmp.get(), nullptr, nullptr, nullptr, nullptr);
        }
    }

private:
    static int unpack(void* user, unsigned i, unsigned left, unsigned right) {
        static_cast<ZimgConverter*>(user)->unpackRow(i, left, right);
        return 0;
    }
    void unpackRow(unsigned y, unsigned left, unsigned right) {
        const uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * stride;
        const ptrdiff_t offset = static_cast<ptrdiff_t>(y & mask) * planeStride;
        uint8_t* r = planar[0].get() + offset;
        uint8_t* g = planar[1].get() + offset;
        uint8_t* b = planar[2].get() + offset;
        if (planes == 4) {
            uint8_t* a = planar[3].get() + offset;
            for (unsigned x = left; x < right; ++x)
                r[x] = row[4 * x], g[x] = row[4 * x + 1], b[x] = row[4 * x + 2], a[x] = row[4 * x + 3];
        } else if (ourAlpha) {
            // zimg keeps alpha apart from colour only by premultiplying, which
            // loses the colour of transparent pixels; alpha needs no matrix, so
            // it is widened to 10 bits here, in the same pass.
            auto* a = reinterpret_cast<uint16_t*>(alphaPlane + static_cast<ptrdiff_t>(y) * alphaStride);
            for (unsigned x = left; x < right; ++x) {
                r[x] = row[4 * x], g[x] = row[4 * x + 1], b[x] = row[4 * x + 2];
                a[x] = static_cast<uint16_t>((row[4 * x + 3] * 1023 + 127) / 255);
            }
        } else {
            for (unsigned x = left; x < right; ++x) r[x] = row[4 * x], g[x] = row[4 * x + 1], b[x] = row[4 * x + 2];
        }
    }

    const uint8_t* pixels;
    bool rowByRow;
    int planes;
    bool ourAlpha;
    uint8_t* alphaPlane = nullptr;
    ptrdiff_t alphaStride = 0;
    std::unique_ptr<zimg_filter_graph, ZimgGraphFree> graph;
    Aligned tmp;
    Aligned planar[4];
    ptrdiff_t planeStride = 0;
    unsigned mask = ZIMG_BUFFER_MAX;
    zimg_image_buffer_const in{};
    zimg_image_buffer out{};
};

// 3. libyuv: RGB in, BT.601 only and 8 bits only. It is timed with the nearest
// functions it has, for its speed alone, into 8-bit planes.
class LibyuvConverter : public Converter {
public:
    LibyuvConverter(const Target& target_, const uint8_t* pixels_) : target(target_), pixels(pixels_) {
        givesRequiredResult = false;
        if (target.alpha) {
            output = makeOutput(AV_PIX_FMT_YUVA444P);
            note = "ARGBToI444 + ARGBExtractAlpha: BT.601, 8-bit";
        } else if (target.log2ChromaHeight) {
            output = makeOutput(AV_PIX_FMT_YUV420P);
            note = "ABGRToI420: BT.601, 8-bit";
        } else {
            output = makeOutput(AV_PIX_FMT_YUV422P);
            note = "ARGBToI422 (reads B,G,R,A): BT.601, 8-bit";
        }
    }
    void convert() override {
        AVFrame& o = *output;
        const int s = static_cast<int>(stride);
        if (target.alpha) {
            libyuv::ARGBToI444(pixels, s, o.data[0], o.linesize[0], o.data[1], o.linesize[1], o.data[2],
                               o.linesize[2], width, height);
            libyuv::ARGBExtractAlpha(pixels, s, o.data[3], o.linesize[3], width, height);
        } else if (target.log2ChromaHeight) {
            libyuv::ABGRToI420(pixels, s, o.data[0], o.linesize[0], o.data[1], o.linesize[1], o.data[2],
                               o.linesize[2], width, height);
        } else {
            libyuv::ARGBToI422(pixels, s, o.data[0], o.linesize[0], o.data[1], o.linesize[1], o.data[2],
                               o.linesize[2], width, height);
        }
    }

private:
    Target target;
    const uint8_t* pixels;
};

// 4. Ours, on the calling thread alone, or in two bands of rows, the bottom one
// on a second thread that lives as long as the converter, as a pipeline's would.
class BandThread {
public:
    BandThread() : thread([this] { work(); }) {}
    ~BandThread() {
        job = nullptr;
        start.release();
        thread.join();
    }
    void begin(std::function<void()> band) {
        job = std::move(band);
        start.release();
    }
    void wait() { done.acquire(); }

private:
    void work() {
        for (;;) {
            start.acquire();
            if (!job) return;
            job();
            done.release();
        }
    }
    std::function<void()> job;
    std::binary_semaphore start{0}, done{0};
    std::thread thread;
};

class OursConverter : public Converter {
public:
    OursConverter(const Target& target, const uint8_t* pixels_, int threads) : pixels(pixels_) {
        if (!media::av::rgbToYuvWrites(target.format)) return;
        output = makeOutput(target.format);
        if (threads > 1) helper = std::make_unique<BandThread>();
        // Chroma between each pair of samples, filtered as swscale's bicubic
        // does (src/media/av/rgb_to_yuv.cpp): across for 4:2:2; for 4:2:0 pairs
        // averaged across and the bicubic down.
        const bool halfHeightChroma = target.log2ChromaHeight > 0;
        if (target.log2ChromaWidth) chroma.horizontal = {halfHeightChroma ? Filter::box : Filter::bicubic, true};
        if (halfHeightChroma) chroma.vertical = {Filter::bicubic, true};
    }
    void convert() override {
        if (!helper) {
            media::av::rgbToYuv(pixels, stride, media::av::ByteOrder::rgba, *output, 0, height);
            return;
        }
        const int middle = height / 2 / 2 * 2;
        helper->begin([this, middle] {
            media::av::rgbToYuv(pixels, stride, media::av::ByteOrder::rgba, *output, middle, height);
        });
        media::av::rgbToYuv(pixels, stride, media::av::ByteOrder::rgba, *output, 0, middle);
        helper->wait();
    }

private:
    const uint8_t* pixels;
    std::unique_ptr<BandThread> helper;
};

// ---------------------------------------------------------------------------
// Timing.

double seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

std::string loadAverage() {
    std::FILE* file = std::fopen("/proc/loadavg", "r");
    if (!file) return "unknown";
    char text[128] = {};
    const bool read = std::fgets(text, sizeof text, file) != nullptr;
    std::fclose(file);
    std::string load = read ? text : "unknown";
    while (!load.empty() && load.back() == '\n') load.pop_back();
    return load;
}

struct Cell {
    const Target* target;
    const Contender* contender;
    std::unique_ptr<Converter> converter;
    std::vector<double> wall, cpu;  // milliseconds a picture, one per round
    Accuracy accuracy;
};

void printStats(const ErrorStats& stats, bool withBias) {
    std::printf(" %6.3f %7.4f", stats.max, stats.meanAbsolute);
    if (withBias) std::printf(" %+7.4f", stats.bias);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const int pictures = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;

    const std::vector<uint8_t> pixels = makePicture();
    const Reference reference = makeReference(pixels);
    const std::vector<Contender> contenders = {
        {"swscale (as today)", [](const Target& t, const uint8_t* p) { return std::make_unique<SwscaleConverter>(t, p); }},
        {"zimg, rows on demand",
         [](const Target& t, const uint8_t* p) { return std::make_unique<ZimgConverter>(t, p, true, false); }},
        {"zimg, unpack first",
         [](const Target& t, const uint8_t* p) { return std::make_unique<ZimgConverter>(t, p, false, false); }},
        {"zimg, its alpha",
         [](const Target& t, const uint8_t* p) {
             return t.alpha ? std::make_unique<ZimgConverter>(t, p, true, true) : nullptr;
         }},
        {"libyuv (speed only)", [](const Target& t, const uint8_t* p) { return std::make_unique<LibyuvConverter>(t, p); }},
        {"ours, 1 thread", [](const Target& t, const uint8_t* p) { return std::make_unique<OursConverter>(t, p, 1); }},
        {"ours, 2 bands", [](const Target& t, const uint8_t* p) { return std::make_unique<OursConverter>(t, p, 2); }},
    };

    std::printf("1920x1080 RGBA (8-bit full range, straight alpha) to BT.709 video range; %d rounds of %d "
                "pictures, contenders alternating\n",
                rounds, pictures);
    std::printf("load average at start: %s\n", loadAverage().c_str());

    // Set up every contender and check one conversion of each before timing.
    std::vector<Cell> cells;
    for (const Target& target : targets)
        for (const Contender& contender : contenders) {
            Cell cell{&target, &contender, contender.make(target, pixels.data()), {}, {}, {}};
            if (!cell.converter) continue;  // not a contender for this target
            if (!cell.converter->output) {
                std::printf("%-13s %-22s cannot be set up\n", target.name, contender.name.c_str());
                continue;
            }
            cell.converter->convert();
            if (cell.converter->givesRequiredResult)
                cell.accuracy = measure(*cell.converter->output, target, pixels, reference, cell.converter->chroma);
            cells.push_back(std::move(cell));
        }

    // Round by round, every cell once, starting one cell further each round.
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < cells.size(); ++k) {
            Cell& cell = cells[(k + static_cast<size_t>(round)) % cells.size()];
            const double wallStart = seconds(CLOCK_MONOTONIC), cpuStart = seconds(CLOCK_PROCESS_CPUTIME_ID);
            for (int n = 0; n < pictures; ++n) cell.converter->convert();
            cell.wall.push_back((seconds(CLOCK_MONOTONIC) - wallStart) * 1000.0 / pictures);
            cell.cpu.push_back((seconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart) * 1000.0 / pictures);
        }
    }

    std::printf("\nerrors in output code values against the double-precision reference; chroma (Cb and Cr)\n"
                "against the reference sited and filtered as the contender does, %d pixels from the edges\n\n",
                chromaBorder);
    std::printf("%-13s %-22s %7s %7s | %6s %7s %7s | %6s %7s | %6s\n", "target", "contender", "wall ms", "cpu ms",
                "Y max", "Y |e|", "Y bias", "C max", "C |e|", "A max");
    const Target* last = nullptr;
    for (const Cell& cell : cells) {
        if (last && last != cell.target) std::printf("\n");
        last = cell.target;
        std::printf("%-13s %-22s %7.2f %7.2f |", cell.target->name, cell.contender->name.c_str(), median(cell.wall),
                    median(cell.cpu));
        if (!cell.converter->givesRequiredResult) {
            std::printf(" cannot give this result: %s\n", cell.converter->note.c_str());
            continue;
        }
        printStats(cell.accuracy.luma, true);
        std::printf(" |");
        printStats(cell.accuracy.chroma, false);
        std::printf(" |");
        if (cell.target->alpha)
            std::printf(" %6.3f", cell.accuracy.alpha.max);
        else
            std::printf(" %6s", "-");
        if (!cell.converter->note.empty()) std::printf("  (%s)", cell.converter->note.c_str());
        std::printf("\n");
    }
    std::printf("\nload average at end: %s\n", loadAverage().c_str());
    return 0;
}
