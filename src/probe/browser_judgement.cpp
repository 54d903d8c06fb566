/*
 * Checks a picture's format facts against a row of independent rules, each adding its own reason,
 * so one picture can collect several and an empty list means that it plays.
 */
#include "probe/browser_judgement.h"

#include <algorithm>

const std::vector<std::string>& browserCodecs() {
    static const std::vector<std::string> codecs = {
        "h264", "hevc", "vp9", "av1", "prores-422", "prores-422-hq", "prores-422-lt",
        "prores-422-proxy", "prores-4444", "prores-4444-xq", "dolby-vision"};
    return codecs;
}

std::vector<std::string> browserReasons(const PictureFacts& facts) {
    const bool proRes = facts.codec.starts_with("prores");
    const bool hevc = facts.codec == "hevc";
    std::vector<std::string> reasons;
    if (proRes) reasons.push_back("ProRes");
    if (facts.dolbyVision) reasons.push_back("Dolby Vision");
    if (facts.transfer == "hlg") reasons.push_back("HDR (HLG)");
    else if (facts.transfer == "pq") reasons.push_back("HDR (PQ)");
    // HEVC Main 10 plays in browsers; ProRes already has its reason.
    if (facts.bitDepth > 8 && !proRes && !hevc) reasons.push_back(std::to_string(facts.bitDepth) + " bit");
    // HEVC escapes this rule as it does the depth rule: an sdr hevc picture of 10 bits with alpha
    // and no Dolby Vision collects no reason.
    if (facts.alpha && !hevc) reasons.push_back("alpha");
    const auto& codecs = browserCodecs();
    if (std::find(codecs.begin(), codecs.end(), facts.codec) == codecs.end())
        reasons.push_back(facts.codec + " is not a browser codec");
    return reasons;
}

bool isHDR(const PictureFacts& facts) {
    // Any transfer text but exactly "sdr" counts, an empty one too.
    return facts.transfer != "sdr" || facts.dolbyVision;
}
