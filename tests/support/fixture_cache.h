#pragma once
// Fixture files made once per build folder and shared by every test process of
// every run. ctest runs each test in a process of its own, so a fixture a test
// program makes per process is made again for every test; made here, it is made
// once. A fixture is named by the command that makes it, so a changed command makes
// a new file instead of reusing one made the old way.
#include <string>

struct Fixture {
    std::string path;     // the made file; empty when making it failed
    std::string failure;  // what the command said when it failed
};

// The file that commandLine (a shell command line) writes to "$OUT". name gives the
// file's stem and extension ("web.mp4"): the tools that make fixtures pick their
// format by it. The first process to ask makes the file; the others wait for it.
Fixture cachedFixture(const std::string& name, const std::string& commandLine);

// The movie ffmpeg makes from arguments (its inputs and options; the output, named
// by name, comes last), made once per build folder as cachedFixture makes it. The
// test fails, and goes on, when ffmpeg fails; the path is then empty.
std::string cachedMovie(const std::string& name, const std::string& arguments);
