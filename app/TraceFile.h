#pragma once
// The --trace file: opened for appending without ever blocking. A FIFO (or any other file that
// is not a regular one) is refused: opening one blocks until a reader comes, and every later
// write would hold the controller whenever the reader falls behind.

#include <cstdio>
#include <string>

namespace tarnovit::app {

// nullptr with `error` set (operator text naming the path) when it cannot be used.
std::FILE* open_trace_file(const std::string& path, std::string& error);

} // namespace tarnovit::app
