#pragma once
// Which of the boards found a USB driver takes: the one with the serial asked for, or the only
// one there is. It never guesses between several.

#include <cstddef>
#include <string>
#include <vector>

namespace tarnovit::port::detail {

struct BoardChoice {
    std::size_t index = 0;
    std::string error;  // empty when a board was chosen
};

// `serials`: of the boards found, in order (empty where unreadable). `kind` names the boards in
// the reasons ("FTDI (...)"), `spec` is the driver's name for the hint ("ftdi").
BoardChoice choose_board(const std::vector<std::string>& serials, const std::string& wanted,
                         const std::string& kind, const std::string& spec);

} // namespace tarnovit::port::detail
