#pragma once
// The one rule for every file that steers the controller (its settings, our own tarnovit.conf,
// the page's token, the MQTT password and CA files, the logger's start program): the file must
// belong to the user the controller runs as or to root, and no other user may write it. Group
// write is harmless when the group holds nobody but the owner (a user-private group, as Debian
// sets up every account); the rule is the one ssh applies to its own files.
//
// The file is judged on the descriptor that is then read or run: opened once, without following
// a symlink in its own name, examined with fstat, and that same descriptor is read. A check of
// the path before an open would let the file be swapped between the two.
//
// Every file the controller creates is made without group or other write whatever the umask
// (kOwnFileMode), so that it always passes this rule itself.

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace tarnovit::trust {

// Mode of every file the controller creates: the umask may take bits away, never add group or
// other write.
constexpr mode_t kOwnFileMode = 0644;
// What of a mode a file of ours may keep when it replaces one the operator set.
constexpr mode_t kOwnModeMask = 07755;

// The operator's reason why the file `st` describes (named `path`) may not steer a controller
// running as `user`; empty when it may.
std::string distrust(const struct stat& st, const std::string& path, uid_t user);

// The reason for a failed open: a symlink in the file's own place is refused as such.
std::string open_failure(const std::string& path, int err);

struct Opened {
    int fd = -1;          // open and trusted; the caller closes it
    int err = 0;          // errno of a failed open or fstat (ENOENT: no such file)
    std::string refused;  // the operator's reason the file is not used (with err or alone)
    struct stat st {};
    explicit operator bool() const { return fd >= 0; }
};

// Opens `path` for reading (non-blocking, close-on-exec, no final symlink followed) and judges
// the descriptor: a regular file that `user` may trust, else no descriptor and the reason.
// ENOENT gives err = ENOENT and no reason, for the callers to whom a missing file is normal.
Opened open_trusted(const std::string& path, uid_t user);
// The same for a program to be run from the descriptor (O_PATH: no read permission needed);
// a file that is not regular is left for the exec to refuse.
Opened open_trusted_program(const std::string& path, uid_t user);

// Reads the whole of `fd` up to `max` bytes (more is cut: `cut` is set); false with errno in
// `err` on a read failure.
bool read_all(int fd, std::size_t max, std::string& text, bool& cut, int& err);

// Creates `path` (which must not exist) for writing with kOwnFileMode, never through a
// symlink; -1 with errno on failure. `flags` adds to O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW |
// O_CLOEXEC (O_APPEND, say).
int create_own(const std::string& path, int flags = 0);
// Opens `path` for writing or creates it as a file of ours (O_CREAT without O_EXCL), never
// through a symlink. A file that already exists keeps its mode.
int open_own(const std::string& path, int flags);

} // namespace tarnovit::trust
