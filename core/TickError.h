#pragma once
// A failure inside an event, carrying the operator's description (shown in the news panel).

#include <stdexcept>
#include <string>

namespace tarnovit {

class TickError : public std::runtime_error {
public:
    explicit TickError(const std::string& description) : std::runtime_error(description) {}
};

} // namespace tarnovit
