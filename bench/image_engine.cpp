// The image engine's cost per picture, alone: the first pictures of a movie are
// decoded through the module's reader exactly as edit decodes them (10-bit where
// the source has it, the decoder's own frames), then rendered over and over into
// 8-bit targets of the output size with the request edit makes for an HLG or PQ
// source. Prints the wall time and the CPU time of the whole process (every
// thread the engine may use) per rendered picture, as medians over rounds, and a
// checksum of what each picture renders to, so that two builds (or two
// instruction sets of one) can be shown to write the same bytes.
// With a target name (AVX3, AVX2, SSE4, NEON, ... as Highway names them), the
// engine's vector loops run on that instruction set or a narrower one, not wider.
//
//   cmake --build build --target bench_image_engine
//   build/bench_image_engine movie.mp4 [width height] [hlg|pq|sdr] [rounds] [pictures] [target]
#include <hwy/targets.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "media/asset.h"
#include "media/image.h"
#include "media/reader.h"

namespace {

double seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

media::PixelBuffer makeTarget(int64_t width, int64_t height) {
    media::PixelBuffer target;
    target.pixelFormat = media::pixelFormat420v;
    target.width = width;
    target.height = height;
    target.planeCount = 2;
    const int64_t chromaRows = (height + 1) / 2, stride = (width + 63) / 64 * 64;
    target.bytesPerRow = {stride, stride};
    target.planeRows = {height, chromaRows};
    auto memory = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(stride * (height + chromaRows)));
    target.planeAddress = {memory->data(), memory->data() + stride * height};
    target.storage = memory;
    return target;
}

// 64-bit FNV-1a over the visible bytes of the target's planes, row by row: the
// padding past a row's width is left out, as nothing is written there.
uint64_t checksumOf(const media::PixelBuffer& target, uint64_t hash) {
    const int64_t chromaRows = (target.height + 1) / 2, chromaBytes = (target.width + 1) / 2 * 2;
    const int64_t rows[2] = {target.height, chromaRows}, bytes[2] = {target.width, chromaBytes};
    for (int plane = 0; plane < 2; ++plane)
        for (int64_t row = 0; row < rows[plane]; ++row) {
            const uint8_t* at = target.planeAddress[static_cast<size_t>(plane)] + row * target.bytesPerRow[static_cast<size_t>(plane)];
            for (int64_t x = 0; x < bytes[plane]; ++x) hash = (hash ^ at[x]) * 0x100000001b3ULL;
        }
    return hash;
}

std::vector<media::PixelBuffer> firstPictures(const std::string& path, size_t count) {
    media::Asset asset(path);
    const auto tracks = asset.tracks(media::MediaType::video);
    if (!tracks || tracks.value->empty()) {
        std::fprintf(stderr, "no video track in %s\n", path.c_str());
        std::exit(1);
    }
    std::string error;
    auto reader = media::createReader(asset, error);
    if (!reader) {
        std::fprintf(stderr, "no reader: %s\n", error.c_str());
        std::exit(1);
    }
    auto output = reader->makePictureOutput(tracks.value->front(), {media::pixelFormatX420});
    output->setAlwaysCopiesSampleData(false);
    reader->addOutput(output);
    if (!reader->startReading()) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    std::vector<media::PixelBuffer> pictures;
    while (pictures.size() < count) {
        auto sample = output->copyNextSampleBuffer();
        if (!sample) break;
        if (sample->imageBuffer) pictures.push_back(*sample->imageBuffer);
    }
    if (pictures.empty()) {
        std::fprintf(stderr, "no pictures in %s\n", path.c_str());
        std::exit(1);
    }
    return pictures;
}

// Keeps Highway (shared with the module) from dispatching to targets wider than
// the one named; returns the name of the widest left.
std::string narrowedTo(const std::string& name) {
    for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
        if (name != hwy::TargetName(target)) continue;
        // Highway numbers wider targets with lower bits.
        hwy::DisableTargets(target - 1);
        return name;
    }
    std::fprintf(stderr, "no target %s on this processor\n", name.c_str());
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s movie [width height] [hlg|pq|sdr] [rounds] [pictures] [target]\n", argv[0]);
        return 2;
    }
    const int64_t width = argc > 3 ? std::atoll(argv[2]) : 1920, height = argc > 3 ? std::atoll(argv[3]) : 1080;
    const std::string transfer = argc > 4 ? argv[4] : "hlg";
    const int rounds = argc > 5 ? std::atoi(argv[5]) : 5;
    const int perRound = argc > 6 ? std::atoi(argv[6]) : 30;
    const std::string target = argc > 7 ? narrowedTo(argv[7]) : "widest";
    const auto pictures = firstPictures(argv[1], 8);

    std::string error;
    auto engine = media::createImageEngine(error);
    if (!engine) {
        std::fprintf(stderr, "no engine: %s\n", error.c_str());
        return 1;
    }
    media::RenderRequest request;
    request.toneMap = transfer != "sdr";
    request.transfer = transfer == "pq" ? media::SourceTransfer::pq
                       : transfer == "hlg" ? media::SourceTransfer::hlg
                                           : media::SourceTransfer::sdr;
    request.sourceHeadroom = transfer == "pq" ? 10000 / 203.f : 1000 / 203.f;
    request.rescale = true;
    request.scale = static_cast<double>(height) / static_cast<double>(pictures[0].height);
    request.aspectRatio = (static_cast<double>(width) / static_cast<double>(pictures[0].width)) / request.scale;

    // Two targets in turn, as the adaptor's pool hands out more than one.
    media::PixelBuffer targets[2] = {makeTarget(width, height), makeTarget(width, height)};
    auto render = [&](const media::PixelBuffer& picture, media::PixelBuffer& target) {
        if (!engine->render(picture, request, target, error)) {
            std::fprintf(stderr, "the engine refused: %s\n", error.c_str());
            std::exit(1);
        }
    };
    auto renderOne = [&](int index) {
        render(pictures[static_cast<size_t>(index) % pictures.size()], targets[index % 2]);
    };
    for (int warm = 0; warm < 5; ++warm) renderOne(warm);
    // Every decoded picture once, in order, into one checksum.
    uint64_t checksum = 0xcbf29ce484222325ULL;
    for (size_t index = 0; index < pictures.size(); ++index) {
        render(pictures[index], targets[0]);
        checksum = checksumOf(targets[0], checksum);
    }
    std::vector<double> walls, cpus;
    for (int round = 0; round < rounds; ++round) {
        const double wall0 = seconds(CLOCK_MONOTONIC), cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
        for (int index = 0; index < perRound; ++index) renderOne(index);
        walls.push_back((seconds(CLOCK_MONOTONIC) - wall0) / perRound * 1e3);
        cpus.push_back((seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) / perRound * 1e3);
    }
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    std::printf("engine %lldx%lld %s to %lldx%lld, %s target: %.2f ms wall, %.2f ms cpu per picture (medians of %d rounds of %d)\n",
                static_cast<long long>(pictures[0].width), static_cast<long long>(pictures[0].height),
                transfer.c_str(), static_cast<long long>(width), static_cast<long long>(height), target.c_str(),
                walls[walls.size() / 2], cpus[cpus.size() / 2], rounds, perRound);
    std::printf("checksum %016llx of %zu pictures\n", static_cast<unsigned long long>(checksum), pictures.size());
    return 0;
}
