/*
 * Builds the coefficient tables by interpolation in double precision, stores them as floats, and
 * evaluates them one value at a time. Both factories hand fitted() a map from a piece and its t to
 * the function's argument; fitted() samples the function at the shared nodes and solves one small
 * linear system per piece. ofLight then adds the constants that turn a float's bits into a piece
 * and t, which must describe the same spans as the map it fitted with. Evaluation reads only what
 * the factories stored.
 */
#include "media/av/image/polynomial_pieces.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace media::av {

namespace {

constexpr int nodeCount = PolynomialPieces::degree + 1;

// Where each piece meets its function: both ends and the Chebyshev-Lobatto points
// between them, which keep the error even across the piece.
std::array<double, nodeCount> nodes() {
    std::array<double, nodeCount> t{};
    for (int k = 0; k < nodeCount; ++k) t[static_cast<size_t>(k)] = (1 - std::cos(M_PI * k / (nodeCount - 1))) / 2;
    return t;
}

// The monomial coefficients of the polynomial through (t[k], y[k]), by Gaussian
// elimination of the Vandermonde system (well conditioned at this degree on 0..1).
std::array<double, nodeCount> through(const std::array<double, nodeCount>& t, std::array<double, nodeCount> y) {
    double m[nodeCount][nodeCount];
    // The node t = 0 gives the row 1, 0, 0, 0, 0, as std::pow(0, 0) is 1.
    for (int row = 0; row < nodeCount; ++row)
        for (int column = 0; column < nodeCount; ++column) m[row][column] = std::pow(t[static_cast<size_t>(row)], column);
    for (int pivot = 0; pivot < nodeCount; ++pivot) {
        // The row with the largest entry becomes the pivot, so that no factor exceeds 1 in size
        // and rounding errors stay small.
        int best = pivot;
        for (int row = pivot + 1; row < nodeCount; ++row)
            if (std::abs(m[row][pivot]) > std::abs(m[best][pivot])) best = row;
        std::swap(m[pivot], m[best]);
        std::swap(y[static_cast<size_t>(pivot)], y[static_cast<size_t>(best)]);
        for (int row = pivot + 1; row < nodeCount; ++row) {
            const double factor = m[row][pivot] / m[pivot][pivot];
            for (int column = pivot; column < nodeCount; ++column) m[row][column] -= factor * m[pivot][column];
            y[static_cast<size_t>(row)] -= factor * y[static_cast<size_t>(pivot)];
        }
    }
    std::array<double, nodeCount> c{};
    // From the last row up, since each row needs the coefficients of the higher powers already
    // solved.
    for (int row = nodeCount - 1; row >= 0; --row) {
        double sum = y[static_cast<size_t>(row)];
        for (int column = row + 1; column < nodeCount; ++column) sum -= m[row][column] * c[static_cast<size_t>(column)];
        c[static_cast<size_t>(row)] = sum / m[row][row];
    }
    return c;
}

// Fits piece after piece, piece p spanning at(p, 0) to at(p, 1).
PolynomialPieces fitted(const std::function<double(int, double)>& at, const std::function<double(double)>& f) {
    PolynomialPieces pieces;
    const auto t = nodes();
    for (int piece = 0; piece < PolynomialPieces::count; ++piece) {
        std::array<double, nodeCount> y{};
        for (int k = 0; k < nodeCount; ++k) y[static_cast<size_t>(k)] = f(at(piece, t[static_cast<size_t>(k)]));
        const auto c = through(t, y);
        for (int k = 0; k < nodeCount; ++k)
            pieces.c[static_cast<size_t>(k)][static_cast<size_t>(piece)] = static_cast<float>(c[static_cast<size_t>(k)]);
    }
    return pieces;
}

}  // namespace

PolynomialPieces PolynomialPieces::ofLight(int lowest, int bits, const std::function<double(double)>& f) {
    // Within a piece light is linear in t: the piece's share of the octave's mantissa.
    const double share = 1.0 / (1 << bits);
    PolynomialPieces pieces = fitted(
        [&](int piece, double t) {
            // With lowest = -3 and bits = 1, piece 5 is in octave -3 + 2 = -1 with mantissa 1.5 to
            // 2: light 0.75 to 1, where piece 6 starts.
            const int octave = lowest + (piece >> bits);
            const double mantissa = 1 + ((piece & ((1 << bits) - 1)) + t) * share;
            return std::ldexp(mantissa, octave);
        },
        f);
    pieces.logarithmic = true;
    pieces.shift = 23 - bits;
    // The shifted word of 2^lowest, 127 being the float exponent's bias: (127 - 3) << 1 = 248 for
    // lowest = -3, bits = 1.
    pieces.base = (127 + lowest) << bits;
    pieces.fraction = (1 << pieces.shift) - 1;
    pieces.tScale = static_cast<float>(std::ldexp(1.0, -pieces.shift));
    pieces.from = static_cast<float>(std::ldexp(1.0, lowest));
    pieces.to = static_cast<float>(std::ldexp(1.0, lowest + (count >> bits)));
    pieces.under = std::nextafter(pieces.to, 0.0f);
    const auto last = static_cast<size_t>(count - 1);
    pieces.flatAtTop = true;
    // The exact comparison works for a constant f: the matrix's first column is all ones, so the
    // first elimination step leaves exact zeros in y.
    for (int k = 1; k <= degree; ++k) pieces.flatAtTop &= pieces.c[static_cast<size_t>(k)][last] == 0;
    // Needs base set above; with base 248, piece 0 goes to slot 24 and piece 8 to slot 0.
    for (int k = 0; k <= degree; ++k)
        for (int piece = 0; piece < count; ++piece)
            pieces.byWord[static_cast<size_t>(k)][static_cast<size_t>((piece + pieces.base) % count)] =
                pieces.c[static_cast<size_t>(k)][static_cast<size_t>(piece)];
    return pieces;
}

PolynomialPieces PolynomialPieces::ofSignal(const std::function<double(double)>& f) {
    return fitted([](int piece, double t) { return (piece + t) / count; }, f);
}

float PolynomialPieces::operator()(float x) const {
    int piece = 0;
    float t = 0;
    if (logarithmic) {
        int32_t word;
        std::memcpy(&word, &x, sizeof word);
        piece = (word >> shift) - base;
        t = static_cast<float>(word & fraction) * tScale;
        // Zero and negative x land here too, their words shifting to values below base.
        if (piece < 0) piece = 0, t = 0;
        if (piece >= count) piece = count - 1, t = 1;
    } else {
        const float at = std::fmin(std::fmax(x, 0.0f), 1.0f) * count;
        // x = 1 gives at = 32, held to piece 31 with t = 1.
        piece = std::min(static_cast<int>(at), count - 1);
        t = at - static_cast<float>(piece);
    }
    const auto p = static_cast<size_t>(piece);
    float value = c[degree][p];
    for (int k = degree - 1; k >= 0; --k) value = std::fma(value, t, c[static_cast<size_t>(k)][p]);
    return value;
}

}  // namespace media::av
