#pragma once
// The probe report: what the loads of a movie give, turned into the one JSON object
// the host reads. Pure: given the loaded values, it yields the report.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "isobmff/picture_facts.h"
#include "geometry.h"
#include "media_time.h"

// The loaded values the report is built from.
struct ProbeLoads {
    media::MediaTime duration;                   // the asset's
    std::optional<uint32_t> soundSubtype;        // first sound track's first description, if any
    PictureFacts facts;                          // of the first picture description
    media::Size naturalSize;
    media::AffineTransform transform;
    float nominalRate = 0;
    media::MediaTime minFrameDuration;
    std::optional<media::MediaTime> pictureDuration;  // the time range's duration, when it loaded
};

// The report, or the reason a value in it cannot be written as a whole number or a
// finite one.
struct ProbeReport {
    std::optional<nlohmann::json> report;
    std::string error;
};

// "aac", "alac", "pcm", or the four-character code with blanks trimmed from both ends.
std::string soundKind(uint32_t subtype);

// The display rotation of a transform in whole degrees, 0 to 359; no answer when the
// angle is not a number.
std::optional<int64_t> rotation(const media::AffineTransform& transform);

ProbeReport probeReport(const ProbeLoads& loads);

// The report as compact JSON with keys in ascending order, or no answer when the
// writer refuses it (text that is not UTF-8).
std::optional<std::string> reportLine(const nlohmann::json& report);
