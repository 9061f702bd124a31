#pragma once
// One controller per working directory. Two would save the same zuduzad.log over each other
// (each removing the other's temporary file) and drive the same outputs. The lock is an
// exclusive flock on "tarnovit.lock" in the working directory, held for the process's life: the
// kernel drops it when the process ends however it ends, so a stale file never blocks a start.
// The file holds the holder's pid for the message of the one refused; it is never removed, since
// a removal would let a third instance lock a new file beside the one still held.

#include <string>

namespace tarnovit::app {

inline constexpr const char* kLockFileName = "tarnovit.lock";

class InstanceLock {
public:
    enum class Result { taken, held_by_other, failed };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock on `path` (created if missing). held_by_other and failed set `error` to an
    // operator text; held_by_other names the running instance's pid where the file gives it.
    Result take(const std::string& path, std::string& error);

private:
    int fd_ = -1;
};

} // namespace tarnovit::app
