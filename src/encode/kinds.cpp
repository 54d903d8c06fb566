/*
 * Looks kinds up by exact name in a constant table and hands out pointers into it, which stay
 * valid for the whole run.
 */
#include "encode/kinds.h"

#include <array>

namespace {
constexpr std::array kinds = {
    Kind{"prores422", VideoCodec::proRes422, ProfileLevel::none, false, false},
    Kind{"prores422hq", VideoCodec::proRes422HQ, ProfileLevel::none, false, false},
    Kind{"prores4444", VideoCodec::proRes4444, ProfileLevel::none, false, true},
    Kind{"hevc10", VideoCodec::hevc, ProfileLevel::hevcMain10Auto, true, false},
    Kind{"hevcAlpha", VideoCodec::hevcWithAlpha, ProfileLevel::none, true, true, 0.9},
    Kind{"h264", VideoCodec::h264, ProfileLevel::h264HighAuto, true, false},
};
}  // namespace

const Kind* findKind(std::string_view name) {
    // Taken by reference, so the address returned is the table element's and not a loop copy's.
    for (const Kind& kind : kinds)
        if (kind.name == name) return &kind;
    return nullptr;
}

// soundSettings repeats this prefix test, so the two must change together.
bool soundIsLinearPCM(std::string_view kindName) { return kindName.starts_with("prores"); }
