#include "encode/kinds.h"

#include <array>

namespace {
constexpr std::array kinds = {
    Kind{"prores422", VideoCodec::proRes422, ProfileLevel::none, std::nullopt, false, false, false},
    Kind{"prores422hq", VideoCodec::proRes422HQ, ProfileLevel::none, std::nullopt, false, false, false},
    Kind{"prores4444", VideoCodec::proRes4444, ProfileLevel::none, std::nullopt, false, false, true},
    Kind{"hevc10", VideoCodec::hevc, ProfileLevel::hevcMain10Auto, std::nullopt, false, true, false},
    Kind{"hevcAlpha", VideoCodec::hevcWithAlpha, ProfileLevel::none, 0.9, true, true, true},
    Kind{"h264", VideoCodec::h264, ProfileLevel::h264HighAuto, std::nullopt, false, true, false},
};
}  // namespace

const Kind* findKind(std::string_view name) {
    for (const Kind& kind : kinds)
        if (kind.name == name) return &kind;
    return nullptr;
}

bool soundIsLinearPCM(std::string_view kindName) { return kindName.starts_with("prores"); }
