#pragma once
// The picture engine of edit: tone mapping from HDR to SDR, Lanczos scaling and
// rendering into an 8-bit BT.709 video-range 4:2:0 buffer.
// The implementation lives in the module loaded at run time (src/media/av/).
#include <cstdint>
#include <memory>
#include <string>

#include "media/writer.h"

namespace media {

// What the source picture's values mean when it is tone-mapped.
enum class SourceTransfer { sdr, pq, hlg };

struct RenderRequest {
    bool toneMap = false;
    SourceTransfer transfer = SourceTransfer::sdr;
    // The source's peak as a multiple of reference white (203 cd/m²); the result's
    // peak is reference white.
    float sourceHeadroom = 1;
    bool rescale = false;
    // Lanczos factors: horizontal = scale × aspectRatio, vertical = scale.
    double scale = 1;
    double aspectRatio = 1;
    // The picture's presentation time in seconds: the tone map follows the light
    // of a scene over time, not over a count of pictures.
    double time = 0;
};

class ImageEngine {
public:
    virtual ~ImageEngine() = default;
    // The headroom the decoded picture states of itself (its content light level
    // over reference white), or 0 when it states none.
    virtual float contentHeadroom(const PixelBuffer& picture) = 0;
    // Renders the decoded picture source into target (a '420v' buffer of the output
    // size, from the adaptor's pool), tagged BT.709. False with the reason in error.
    virtual bool render(const PixelBuffer& source, const RenderRequest& request, PixelBuffer& target,
                        std::string& error) = 0;
    // Takes in the light of a decoded picture that is not shown (one before a
    // range, decoded on the way to its first picture), so that the pictures after
    // it are mapped as they are when the whole movie is; width × height is the size
    // the shown pictures are rendered at. False with the reason in error.
    virtual bool followLight(const PixelBuffer& source, const RenderRequest& request, int64_t width, int64_t height,
                             std::string& error) = 0;
};

// An engine, or none with the reason in error.
std::unique_ptr<ImageEngine> createImageEngine(std::string& error);

// The module's entry point behind createImageEngine.
using CreateImageEngineFunction = std::unique_ptr<ImageEngine> (*)(std::string& error);
inline constexpr const char* createImageEngineSymbol = "kestrumCreateImageEngine";

}  // namespace media
