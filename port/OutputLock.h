#pragma once
// One controller per output. Every output a slot opens is locked under a key naming the device
// itself (not the name it was given by): a virtual port file by its device and inode, /dev/port
// and ppdev devices by their device numbers, a relay board by its serial, each GPIO line by its
// chip and offset. The locks are flock()s on files in one directory shared by every user
// (/run/lock), each holding its holder's pid, and go with the process however it ends. A second
// controller's slot then fails with "занят процессом PID" as its driver failure.
//
// A lock that cannot be taken for any other reason (no lock directory, say) does not keep the
// output from working: only another holder refuses it.

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarnovit::port {

// The keys, file-name safe: a serial or chip name keeps letters, digits, '.', '_' and '-', and
// any other byte as %XX.
std::string virtual_file_lock_key(dev_t dev, ino_t ino);
std::string device_lock_key(const std::string& kind, dev_t rdev);
std::string io_port_lock_key(std::uint16_t address);
std::string board_lock_key(const std::string& kind, const std::string& serial);
std::string gpio_line_lock_key(const std::string& chip, unsigned offset);

// The pid a lock's holder wrote into its lock file (0: none yet); the holder writes it right
// after taking the lock, so up to `waits` pauses of 10 ms are made for it.
long lock_holder_pid(int fd, int waits);

// The directory of the lock files: $TARNOVIT_LOCK_DIR when set (tests), else /run/lock.
std::string output_lock_dir();

// The locks one open output holds; released when it is closed or destroyed.
class OutputLock {
public:
    OutputLock() = default;
    ~OutputLock() { release(); }
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

    // Takes every key, or none: false with "занят процессом PID" (or "занят другим процессом"
    // while the holder has not written its pid) in `why` when another process holds one.
    bool take(const std::vector<std::string>& keys, std::string& why);
    bool take(const std::string& key, std::string& why) { return take(std::vector<std::string>{key}, why); }
    void release();
    bool held() const { return !fds_.empty(); }

private:
    std::vector<int> fds_;
};

} // namespace tarnovit::port
