#include "support/fixture_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/run.h"

namespace {

// FNV-1a: the same name for the same command in every build, unlike std::hash,
// which need not be stable across library versions.
std::string commandKey(const std::string& commandLine) {
    uint64_t hash = 14695981039346656037ull;
    for (const char c : commandLine) hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// Held while one process makes a fixture, so the others wait for its file instead
// of making it again beside it.
class FileLock {
public:
    explicit FileLock(const std::string& path) : fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd < 0 || flock(fd, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path);
    }
    ~FileLock() { close(fd); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd;
};

}  // namespace

Fixture cachedFixture(const std::string& name, const std::string& commandLine) {
    const std::filesystem::path folder = std::filesystem::path(KESTRUM_BUILD_DIR) / "test-fixtures";
    std::filesystem::create_directories(folder);
    const std::filesystem::path named(name);
    const std::string stem = named.stem().string() + "-" + commandKey(commandLine);
    const std::string made = (folder / (stem + named.extension().string())).string();
    const FileLock lock((folder / (stem + ".lock")).string());
    if (std::filesystem::exists(made)) return {made, ""};
    // Written beside its final name and renamed there whole: a run stopped halfway
    // leaves no file that a later run would take for a made one.
    const std::string partial = (folder / (stem + ".partial" + named.extension().string())).string();
    std::filesystem::remove(partial);
    const RunResult r = runShell("OUT='" + partial + "'; " + commandLine);
    if (r.status != 0 || !std::filesystem::exists(partial)) {
        std::filesystem::remove(partial);
        return {"", name + ": " + r.err};
    }
    std::filesystem::rename(partial, made);
    return {made, ""};
}

std::string cachedMovie(const std::string& name, const std::string& arguments) {
    const Fixture made = cachedFixture(name, "ffmpeg -v error -y " + arguments + " \"$OUT\"");
    EXPECT_EQ(made.failure, "");
    return made.path;
}
