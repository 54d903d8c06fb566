#pragma once
// Where a movie's key pictures are, as ffprobe reads them: what the key-frame
// tests of the writer, encode and edit compare with the cadence the limits ask.
#include <string>
#include <vector>

// The places, in presentation order from 0, of the key pictures of the movie's
// first video stream; empty when ffprobe cannot read it.
std::vector<int> keyPictures(const std::string& movie);

// How many pictures the movie's first video stream holds, as ffprobe counts its packets.
int picturesIn(const std::string& movie);

// 0, interval, 2 × interval, ... below count.
std::vector<int> cadence(int interval, int count);
