/*
 * Splits the packed RGBA picture into planes, which a zimg graph turns into the target's YCbCr.
 * The constructor builds the graph and all buffers once, and convert() reuses them for each
 * picture. Input rows are unpacked either when the graph asks for them, into a small ring, or all
 * beforehand into full planes. The row mask makes both modes share unpackRow(). Alpha goes through
 * the graph as a fourth plane or straight from the unpacker into the output.
 */
#include "zimg_converter.h"

#include <algorithm>

#include "picture.h"

namespace bench {

namespace {

Aligned alignedBytes(size_t size) {
    // aligned_alloc wants a size that is a multiple of the alignment, so 100 bytes become 128.
    return Aligned(static_cast<uint8_t*>(std::aligned_alloc(64, (size + 63) / 64 * 64)));
}

}  // namespace

ZimgConverter::ZimgConverter(const Target& target, const uint8_t* pixels_, bool rowByRow_, bool zimgAlpha)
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
    // Both ends get the same alpha type, and with none the graph handles just the three colour
    // planes.
    source.alpha = destination.alpha = planes == 4 ? ZIMG_ALPHA_STRAIGHT : ZIMG_ALPHA_NONE;
    zimg_graph_builder_params params;
    zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
    // The chroma model set below describes this filter and the left siting above. Change them
    // together, or the chroma errors are taken against the wrong reference.
    params.resample_filter_uv = ZIMG_RESIZE_BILINEAR;
    params.dither_type = ZIMG_DITHER_NONE;
    graph.reset(zimg_filter_graph_build(&source, &destination, &params));
    if (!graph) {
        // A null output is how the caller learns that the setup failed.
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
    // The mask is a power of two less one, covering at least the rows asked for: 6 rows give mask
    // 7 and a ring of 8. ZIMG_BUFFER_MAX has all bits set and so leaves row numbers unchanged.
    mask = rowByRow ? zimg_select_buffer_mask(rows) : ZIMG_BUFFER_MAX;
    // Adding one to ZIMG_BUFFER_MAX would wrap to 0 rows, so that case takes the full height.
    const unsigned ringRows = mask == ZIMG_BUFFER_MAX ? height : mask + 1;
    planeStride = (width + 63) / 64 * 64;
    for (int p = 0; p < planes; ++p) {
        planar[p] = alignedBytes(static_cast<size_t>(planeStride) * ringRows);
        in.plane[p] = {planar[p].get(), planeStride, mask};
    }
    in.version = out.version = ZIMG_API_VERSION;
    // The graph writes straight into the frame. These pointers are taken once, so output must keep
    // its buffers for as long as convert() is used.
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

void ZimgConverter::convert() {
    if (rowByRow) {
        // The graph calls unpack before it reads input rows, with this object as the user pointer.
        zimg_filter_graph_process(graph.get(), &in, &out, tmp.get(), unpack, this, nullptr, nullptr);
    } else {
        // Every row has its own slot in this mode, so all can be filled before the graph starts,
        // and no callback is passed.
        for (unsigned y = 0; y < height; ++y) unpackRow(y, 0, width);
        zimg_filter_graph_process(graph.get(), &in, &out, tmp.get(), nullptr, nullptr, nullptr, nullptr);
    }
}

// A plain function, as the C interface needs, that forwards to the object; a nonzero return would
// stop the graph.
int ZimgConverter::unpack(void* user, unsigned i, unsigned left, unsigned right) {
    static_cast<ZimgConverter*>(user)->unpackRow(i, left, right);
    return 0;
}

// Fills only the columns from left up to but not including right, since the graph may ask for part
// of a row.
void ZimgConverter::unpackRow(unsigned y, unsigned left, unsigned right) {
    const uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * stride;
    // With mask 7, row 10 lands in slot 2 and replaces row 2, which the graph no longer needs by
    // then.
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
            // Adding 127 rounds to the nearest code: 128 gives 131071 / 255 = 514, and 255 gives
            // 1023. The scale fits 10-bit alpha only, the one alpha depth among the targets.
            a[x] = static_cast<uint16_t>((row[4 * x + 3] * 1023 + 127) / 255);
        }
    } else {
        for (unsigned x = left; x < right; ++x) r[x] = row[4 * x], g[x] = row[4 * x + 1], b[x] = row[4 * x + 2];
    }
}

}  // namespace bench
