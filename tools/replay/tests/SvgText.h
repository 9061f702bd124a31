#pragma once
// The texts of an SVG picture as a reader sees them: the generator writes a label in runs (a
// font change mid-label starts a new element), so the tags are taken out and the runs joined.

#include <string>

namespace tarnovit::replay {

inline std::string svg_texts(const std::string& svg) {
    std::string texts;
    bool tag = false;
    for (char c : svg) {
        if (c == '<') tag = true;
        else if (c == '>') tag = false;
        else if (!tag && c != '\n') texts += c;
    }
    return texts;
}

} // namespace tarnovit::replay
