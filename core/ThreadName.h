#pragma once

#include <pthread.h>

namespace tarnovit {

// Names the calling thread for `top -H`, `ps -L` and a debugger (/proc/PID/task/TID/comm).
// The kernel keeps 15 characters; a longer name is refused, so every name stays short.
// Threads a thread starts inherit its name: name each of ours first thing in its body.
inline void name_this_thread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

} // namespace tarnovit
