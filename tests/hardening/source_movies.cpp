// The intact movies of the hardening tests (see source_movies.h).
#include "hardening/source_movies.h"

#include <filesystem>

#include "support/fixture_cache.h"

const SourceMovies& SourceMovies::get() {
    static const SourceMovies sources;
    return sources;
}

// The movies ffmpeg makes are made once per build folder: every test of the
// program runs in a process of its own and asks for all of them.
SourceMovies::SourceMovies() {
    const std::string picture = " -c:v libx264 -preset ultrafast -bf 2 ";
    encode("web", "-f lavfi -i testsrc2=size=320x240:rate=30:duration=2 -f lavfi -i sine=frequency=440:duration=2" +
                    picture + "-pix_fmt yuv420p -c:a aac -shortest -movflags +faststart");
    encode("tail", "-f lavfi -i smptebars=size=256x144:rate=25:duration=2 -f lavfi -i sine=frequency=660:duration=2" +
                     picture + "-pix_fmt yuv420p -c:a aac -shortest");
    // Long enough that a run is still reading it well after its first progress line.
    encode("long", "-f lavfi -i testsrc2=size=640x360:rate=30:duration=10 -f lavfi -i sine=frequency=440:duration=10" +
                     picture + "-pix_fmt yuv420p -c:a aac -shortest -movflags +faststart");
    // Halves whose parameter sets travel in the stream too, as a camera that changes
    // mode writes them; and a half whose new parameters are nowhere but in its own
    // file's configuration, which the joined movie lacks.
    const std::string inBand = "-x264-params repeat-headers=1 ";
    const std::string pattern = "-f lavfi -i testsrc2=rate=30:duration=1:size=";
    encode("small", pattern + "320x240" + picture + inBand + "-pix_fmt yuv420p");
    encode("large", pattern + "480x270" + picture + inBand + "-pix_fmt yuv420p");
    encode("deep", pattern + "320x240" + picture + inBand + "-pix_fmt yuv420p10le");
    encode("full-chroma", pattern + "320x240" + picture + inBand + "-pix_fmt yuv444p");
    encode("large-stale", pattern + "480x270" + picture + "-pix_fmt yuv420p");
    join("small+large", "small", "large");
    join("large+small", "large", "small");
    join("small+deep", "small", "deep");
    join("small+full-chroma", "small", "full-chroma");
    join("small+large-stale", "small", "large-stale");
    const std::map<std::string, std::string> corpus{{"mpeg4", "bbb_176x144_192kbps_15fps_mpeg4.mp4"},
                                                    {"hevc", "h265_bframes.mp4"},
                                                    {"fragmented", "fragmented_captions.mp4"},
                                                    {"av1-pq", "sample_with_it35_track.mp4"},
                                                    {"pcm", "sample_twos_pcm.mp4"},
                                                    {"opus-only", "sample_opus.mp4"}};
    for (const auto& [name, file] : corpus) {
        const std::string path = std::string(CORPUS_DIR) + "/" + file;
        if (!std::filesystem::exists(path)) problem += "missing " + path + "\n";
        else movies[name] = {path, movie_bytes::readFile(path)};
    }
}

void SourceMovies::make(const std::string& name, const std::string& commandLine) {
    const Fixture made = cachedFixture(name + ".mp4", commandLine);
    if (!made.failure.empty()) problem += made.failure;
    else movies[name] = {made.path, movie_bytes::readFile(made.path)};
}

void SourceMovies::encode(const std::string& name, const std::string& arguments) {
    make(name, "ffmpeg -nostdin -v error " + arguments + " \"$OUT\"");
}

// One picture track made of the two movies' packets, copied as they are. The list
// ffmpeg's concat reads names the halves' own files, so a half made anew makes a
// new join too.
void SourceMovies::join(const std::string& name, const std::string& first, const std::string& second) {
    if (!movies.contains(first) || !movies.contains(second)) return;
    make(name, "printf \"file '%s'\\nfile '%s'\\n\" '" + path(first) + "' '" + path(second) + "' > \"$OUT.txt\" && " +
                   "ffmpeg -nostdin -v error -f concat -safe 0 -i \"$OUT.txt\" -c copy \"$OUT\"; status=$?; " +
                   "rm -f \"$OUT.txt\"; exit $status");
}
