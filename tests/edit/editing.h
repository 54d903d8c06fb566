#pragma once
// Running edit as the host does and reading what it wrote with ffprobe: what the
// edit command tests share.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/run.h"

inline const std::string corpus = CORPUS_DIR;

std::vector<std::string> linesOf(const std::string& out);

// Exactly the one error line, status 1, nothing on standard error.
void expectError(const RunResult& r, const std::string& message);

struct Edited {
    RunResult run;
    std::vector<std::string> progress;  // the progress lines, in order
    std::vector<std::string> report;    // the lines after them
};

Edited edit(const std::vector<std::string>& args);

// ffprobe's JSON for what ("-show_streams", "-show_format"); empty when it fails.
nlohmann::json ffprobe(const std::string& what, const std::string& path);

// The first stream of type ("video", "audio"); an empty object when there is none.
nlohmann::json stream(const std::string& path, const std::string& type);

// A file at path holding content; returns path.
std::string touch(const std::string& path, const std::string& content = "old");
