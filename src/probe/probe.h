#pragma once
#include <string>
#include <vector>

#include "media/asset.h"
#include "probe/report.h"

// The probe command: prints one JSON line of facts about a movie. Never returns.
[[noreturn]] void runProbe(const std::vector<std::string>& args);

// The probe task: the loads of the asset in their order, then the report built from
// them, or the reason it gave up (a load's error, "no picture in it", or a value
// the report cannot hold).
ProbeReport probeAsset(media::Asset& asset);
