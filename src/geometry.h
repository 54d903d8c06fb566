#pragma once
// Sizes and affine transforms as the movie formats store them.

namespace media {

struct Size {
    double width = 0;
    double height = 0;
};

// x' = a·x + c·y + tx, y' = b·x + d·y + ty
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

}  // namespace media
