#pragma once

#include <string>

namespace tarnovit::column_sim {

// Replaces `path` with `content` through a temporary file in the same directory and a rename,
// so a reader sees the old content or the new one, never a part. Returns an empty string on
// success, else the reason (Russian, with the path and the system's text).
std::string write_file_atomically(const std::string& path, const std::string& content);

} // namespace tarnovit::column_sim
