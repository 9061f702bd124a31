#pragma once
// The event as the push channels carry it: the web hook's body from its template, the
// command's environment.

#include "notify/Event.h"

#include <string>
#include <vector>

namespace tarnovit::notify {

// The body of the web hook: {kind} {level} {text} {values} {time} {priority} replaced by the
// event's, each JSON-escaped without quotes (the template puts them inside its own strings;
// {priority} is a number: 5 for an alarm, 3 for a notice).
std::string render_body(const std::string& tmpl, const Event& e);

// The environment of the command: TARNOVIT_EVENT_KIND, _LEVEL, _TEXT, _VALUES (JSON object),
// _TIME (ISO 8601, local), _JSON (the whole event).
std::vector<std::string> event_environment(const Event& e);

} // namespace tarnovit::notify
