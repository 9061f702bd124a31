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

} // namespace tarnovit
