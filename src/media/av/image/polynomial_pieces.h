#pragma once
// A smooth function of light or of signal as 32 polynomial pieces of degree 4:
// few enough coefficients for a processor's vector registers, where AVX-512 picks
// each lane's piece with one permute per coefficient instead of a load per lane
// from a table in memory. Pieces lie evenly in the logarithm of light (each octave,
// or a 2^bits-th of one, from 2^lowest up) or evenly in a signal from 0 to 1. Each
// piece meets the function at both of its ends, so the whole is continuous.
#include <array>
#include <cstdint>
#include <functional>

namespace media::av {

struct PolynomialPieces {
    static constexpr int count = 32, degree = 4;

    // Pieces from light 2^lowest up to 2^(lowest + 32 / 2^bits); light below
    // takes f(2^lowest), light above the top f of the top.
    static PolynomialPieces ofLight(int lowest, int bits, const std::function<double(double)>& f);
    // Pieces of a signal clamped to 0..1.
    static PolynomialPieces ofSignal(const std::function<double(double)>& f);

    // f(x) ≈ c[0] + t (c[1] + t (c[2] + t (c[3] + t c[4]))), t from 0 to 1 across
    // the piece, coefficients held per piece.
    alignas(64) std::array<std::array<float, count>, degree + 1> c{};

    // Light pieces: piece = (word >> shift) - base for a float's bits, and
    // t = (word & fraction) × tScale; out of range, the first piece at t = 0 or
    // the last at t = 1.
    bool logarithmic = false;
    int shift = 23;
    int32_t base = 0, fraction = 0;
    float tScale = 0;
    // Light pieces span from 2^lowest to 2^top; under is the largest float under
    // 2^top, the last piece's.
    float from = 0, to = 0, under = 0;
    // Whether the last light piece is one constant (c[1..4] all zero): then any t
    // in it gives the value above the top, t = 1 or not.
    bool flatAtTop = false;
    // The coefficients again with piece p at (p + base) mod count: the low five
    // bits of word >> shift then name a lane's piece without subtracting base.
    alignas(64) std::array<std::array<float, count>, degree + 1> byWord{};

    // One value, as the vector kernels compute it.
    float operator()(float x) const;
};

}  // namespace media::av
