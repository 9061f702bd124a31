#pragma once
// A file that receives every byte written, with its time, in the layout of VirtualPortFile.h, so
// that the column simulator, the tests and the benchmarks see what a real port would get.

#include "port/OutputLock.h"
#include "port/PortDriver.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace tarnovit::port {

class VirtualPortDriver final : public PortDriver {
public:
    // Microseconds of CLOCK_MONOTONIC; tests pass their own to get exact records.
    using Clock = std::function<std::int64_t()>;

    explicit VirtualPortDriver(std::string path, Clock monotonic_us = {});
    ~VirtualPortDriver() override;
    VirtualPortDriver(const VirtualPortDriver&) = delete;
    VirtualPortDriver& operator=(const VirtualPortDriver&) = delete;

    bool write(std::uint16_t address, std::uint8_t byte) override;
    std::string last_error() const override { return error_; }
    std::string name() const override { return "virtual:" + path_; }
    // Appends a record stamped with CLOCK_MONOTONIC (not the injected clock) and rewrites the
    // header, on the file already open.
    bool write_from_signal(std::uint16_t address, std::uint8_t byte) noexcept override;

private:
    bool open_file();
    void close_file();
    // Records the reason (err 0: none from the system) and drops the file; returns false.
    bool fail(const std::string& what, int err);

    std::string path_;
    Clock clock_;
    // Atomic: write_from_signal may read it from a signal handler on another thread.
    std::atomic<int> fd_ = -1;
    OutputLock lock_;  // held while the file is open
    std::string error_;
};

} // namespace tarnovit::port
