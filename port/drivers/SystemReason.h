#pragma once
// Wording shared by the drivers for what the system said about a failed call.

#include <string>

namespace tarnovit::port::detail {

// The system's own text for an errno value, as shown in brackets after our description.
std::string system_text(int err);

// "<description> (<system text>)"
std::string with_reason(const std::string& description, int err);

// Short Russian phrase for a failed open(2): "нет доступа", "не найден", ...
std::string open_failure(int err);

} // namespace tarnovit::port::detail
