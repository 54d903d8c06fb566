#pragma once
// What the tone map writes, shared by its row loops: BT.709's luma weights and
// colour-difference scales, and how colours outside BT.709 are brought in.
//
// Colours outside BT.709 (a component below zero) are brought in softly, per
// component, in encoded signal: the component's distance from the brightest one,
// (max - c) / max, is kept up to a threshold and compressed above it so that the
// distance of BT.2020's own primaries and secondaries lands on BT.709's boundary
// (distance 1) instead of every colour beyond it being clipped to it, which turns
// gradations of a saturated colour into one flat patch and shifts hues. Measured
// in signal, not light, so that a saturated BT.709 colour already on the boundary
// moves by a few codes only. The limits are the largest distances BT.2020
// colours reach in BT.709 signal, for the red, green and blue components.

namespace media::av::bt709 {

constexpr float kr = 0.2126f, kb = 0.0722f, kg = 1 - kr - kb;
constexpr float cbScale = 1 / 1.8556f, crScale = 1 / 1.5748f;

constexpr float threshold = 0.97f;
constexpr float limits[3] = {1.80f, 1.36f, 1.40f};
constexpr float inverseSpan(float limit) { return (limit - 1) / ((limit - threshold) * (1 - threshold)); }
constexpr float inverseSpans[3] = {inverseSpan(limits[0]), inverseSpan(limits[1]), inverseSpan(limits[2])};

}  // namespace media::av::bt709
