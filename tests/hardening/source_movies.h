#pragma once
// The intact movies the hardening tests break, cut, edit and probe, by name: some
// made by ffmpeg once per build folder (H.264 with AAC with the movie box first
// or last, a longer one, pictures whose codec parameters change halfway), the
// others from the corpus of movies written by other software.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "asset/movie_bytes.h"
#include "support/run.h"

class SourceMovies {
public:
    static const SourceMovies& get();

    const movie_bytes::Bytes& bytes(const std::string& name) const { return movies.at(name).bytes; }
    const std::string& path(const std::string& name) const { return movies.at(name).path; }
    // Empty when every movie is there; else what went wrong making or finding them.
    const std::string& failure() const { return problem; }

private:
    SourceMovies();
    void make(const std::string& name, const std::string& commandLine);
    void encode(const std::string& name, const std::string& arguments);
    void join(const std::string& name, const std::string& first, const std::string& second);

    struct Movie {
        std::string path;
        movie_bytes::Bytes bytes;
    };
    std::string problem;
    std::map<std::string, Movie> movies;
};

// A table of cases over the source movies: each case has the movies made and a
// fresh folder of its own, removed after it.
template <class Case>
class SourceMovieTable : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        ASSERT_EQ(SourceMovies::get().failure(), "");
        dir = makeTempDir();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};
