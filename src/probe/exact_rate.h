#pragma once
// The exact rational frame rate of a picture track, from its nominal rate (a
// single-precision number such as 29.97) and its shortest frame duration, and the
// frame count and variable-rate flag that follow from it.
#include <cstdint>
#include <optional>

#include "media_time.h"

// num / den frames per second, not reduced; den is always positive.
struct ExactRate {
    int64_t num = 0;
    int64_t den = 1;

    bool operator==(const ExactRate&) const = default;
};

// x rounded to the nearest integer, halves away from zero; no answer when x is not
// finite or the result does not fit a signed 64-bit integer.
std::optional<int64_t> roundToInt64(double x);

// The exact rate: an NTSC rate or a whole number within 0.005 of the nominal rate,
// else the reciprocal of minFrame, else the nominal rate in thousandths. No answer
// when a rounded value does not fit a signed 64-bit integer (a nominal rate that is
// not a number or infinite and reaches the thousandths rule gives none either).
std::optional<ExactRate> exactRate(media::MediaTime minFrame, float nominal);

// True when the nominal rate and the exact rate differ by more than 0.05 frames
// per second.
bool isVariableRate(float nominal, ExactRate rate);

// The number of frames in seconds at rate, rounded; no answer when it is not finite
// or does not fit a signed 64-bit integer.
std::optional<int64_t> frameCount(double seconds, ExactRate rate);
