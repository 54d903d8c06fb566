/*
 * Builds the list whose order becomes the order of rows within each target. An entry holds only a
 * name and a factory, so nothing is allocated until make is called with a target and the pixels.
 */
#include "contenders.h"

#include "libyuv_converter.h"
#include "ours_converter.h"
#include "swscale_converter.h"
#include "zimg_converter.h"

namespace bench {

std::vector<Contender> contenders() {
    return {
        {"swscale (as today)", [](const Target& t, const uint8_t* p) { return std::make_unique<SwscaleConverter>(t, p); }},
        {"zimg, rows on demand",
         [](const Target& t, const uint8_t* p) { return std::make_unique<ZimgConverter>(t, p, true, false); }},
        {"zimg, unpack first",
         [](const Target& t, const uint8_t* p) { return std::make_unique<ZimgConverter>(t, p, false, false); }},
        {"zimg, its alpha",
         [](const Target& t, const uint8_t* p) {
             // Without alpha both zimg flags give three planes and no alpha pass, so this entry
             // would only repeat "rows on demand"; null leaves it out.
             return t.alpha ? std::make_unique<ZimgConverter>(t, p, true, true) : nullptr;
         }},
        {"libyuv (speed only)", [](const Target& t, const uint8_t* p) { return std::make_unique<LibyuvConverter>(t, p); }},
        {"ours, 1 thread", [](const Target& t, const uint8_t* p) { return std::make_unique<OursConverter>(t, p, 1); }},
        {"ours, 2 bands", [](const Target& t, const uint8_t* p) { return std::make_unique<OursConverter>(t, p, 2); }},
    };
}

}  // namespace bench
