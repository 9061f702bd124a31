#pragma once
// The column's state as the page and scripts read it: one JSON object per snapshot.

#include "host/Snapshot.h"

#include <string>

namespace tarnovit::web {

// {"seq":..,"t_ms":..,"wall_ms":..,"running":..,"mode":..,"rows":[..],"valve":..,...}
// Every text is valid UTF-8 (a byte that is not becomes U+FFFD): the log's columns are
// outside input.
std::string state_json(const host::Snapshot& snapshot);

// A JSON string literal of `text` with invalid UTF-8 replaced.
std::string json_text(const std::string& text);

} // namespace tarnovit::web
