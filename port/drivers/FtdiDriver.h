#pragma once
// 8-relay boards on an FTDI FT245R or FT232R (USB 0403:6001) in asynchronous bit-bang mode
// through libftdi1: all eight lines are outputs, bit i = data line i = relay i+1, one USB write
// per byte.

#include "port/OutputLock.h"
#include "port/PortDriver.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarnovit::port {

struct FtdiBoard {
    std::string serial;       // empty when it could not be read
    std::string description;  // the product string, where it could be read
    std::string problem;      // why the board cannot be used, empty when it looks usable
    int index = 0;            // place in the last search, for FtdiBus::open
};

// The library calls the driver makes, so that its logic runs in tests without a board.
class FtdiBus {
public:
    virtual ~FtdiBus() = default;
    // Every FT245R / FT232R on the USB buses. false with `error` when the buses cannot be searched.
    virtual bool find(std::vector<FtdiBoard>& boards, std::string& error) = 0;
    // Opens a board of the last search and puts all eight lines into bit-bang output mode.
    virtual bool open(const FtdiBoard& board, std::string& error) = 0;
    virtual bool write(std::uint8_t byte, std::string& error) = 0;
    virtual void close() = 0;
};

std::unique_ptr<FtdiBus> make_libftdi_bus();

class FtdiDriver final : public PortDriver {
public:
    // `serial` empty: the only board there is.
    explicit FtdiDriver(std::string serial, std::unique_ptr<FtdiBus> bus = make_libftdi_bus());
    ~FtdiDriver() override;
    FtdiDriver(const FtdiDriver&) = delete;
    FtdiDriver& operator=(const FtdiDriver&) = delete;

    // The board is searched and opened at the first write and kept open; a failed write closes
    // it, so the next write searches again (a board plugged in again is used again).
    bool write(std::uint16_t address, std::uint8_t byte) override;
    std::string last_error() const override { return error_; }
    std::string name() const override { return serial_.empty() ? "ftdi" : "ftdi:" + serial_; }

private:
    bool open_board();

    std::string serial_;
    std::unique_ptr<FtdiBus> bus_;
    bool open_ = false;
    std::string board_;  // how the open board is named in reasons
    OutputLock lock_;  // this controller's hold on the output
    std::string error_;
};

} // namespace tarnovit::port
