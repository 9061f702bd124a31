#pragma once

#include <cstdint>
#include <string>

namespace tarnovit {

struct Colour {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Colour&, const Colour&) = default;
    std::string text() const {
        return std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
    }
};

constexpr Colour rgb(int r, int g, int b) {
    return Colour{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
}

// The desktop's menu colour, the heartbeat indicator's resting fill.
constexpr Colour kMenuColour = rgb(240, 240, 240);

// A reading display whose row has no reading yet: grey, no value to judge.
constexpr Colour kNoReadingBack = rgb(220, 220, 220);
constexpr Colour kNoReadingFore = rgb(80, 80, 80);
// A failed reading (0, empty, out of range, the log unreadable): amber, never the green of
// "в норме" nor the red of a reading above its threshold.
constexpr Colour kFailedBack = rgb(255, 215, 120);
constexpr Colour kFailedFore = rgb(110, 60, 0);

} // namespace tarnovit
