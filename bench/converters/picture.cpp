#include "picture.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>

namespace bench {

// A picture as a host paints it: gradients in all three channels, noise a camera
// would leave, saturated hard-edged boxes, one-pixel stripes like small text, a
// diagonal edge; alpha opaque mostly, with a ramp, a hole and a hard-edged disc.
std::vector<uint8_t> makePicture() {
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * height);
    std::mt19937 random(20261217);
    std::normal_distribution<double> noise(0.0, 3.0);
    auto clamp8 = [](double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = x / double(width - 1);
            const double v = y / double(height - 1);
            double r = 255.0 * u;
            double g = 255.0 * v;
            double b = 128.0 + 90.0 * std::sin(6.0 * u + 4.0 * v) * std::cos(3.0 * v);
            double a = 255.0;
            if (x > 200 && x < 520 && y > 150 && y < 400) r = 250, g = 5, b = 10;
            if (x > 600 && x < 900 && y > 150 && y < 400) r = 10, g = 240, b = 20;
            if (x > 980 && x < 1300 && y > 150 && y < 400) r = 0, g = 10, b = 255;
            if (x > 1400 && x < 1800 && y > 700 && y < 1000 && (x + y / 3) % 2 == 0) r = g = b = 255;
            else if (x > 1400 && x < 1800 && y > 700 && y < 1000) r = g = b = 0;
            if (x + 2 * y > 2600 && x < 1300) r = 255 - r, g = 255 - g;
            r += noise(random), g += noise(random), b += noise(random);
            if (y > 480 && y < 640) a = 255.0 * u;
            if (x > 100 && x < 400 && y > 700 && y < 900) a = 0;
            const double dx = x - 800.0, dy = y - 800.0;
            if (dx * dx + dy * dy < 150.0 * 150.0) a = 96;
            uint8_t* pixel = &pixels[static_cast<size_t>(y * stride + x * 4)];
            pixel[0] = clamp8(r), pixel[1] = clamp8(g), pixel[2] = clamp8(b), pixel[3] = clamp8(a);
        }
    }
    return pixels;
}

}  // namespace bench
