#include "port/drivers/FtdiDriver.h"

#include "port/drivers/BoardChoice.h"

#include <utility>

namespace tarnovit::port {

FtdiDriver::FtdiDriver(std::string serial, std::unique_ptr<FtdiBus> bus)
    : serial_(std::move(serial)), bus_(std::move(bus)) {}

FtdiDriver::~FtdiDriver() {
    // The board keeps its outputs when closed: the last byte written stays on the relays.
    if (open_) bus_->close();
}

bool FtdiDriver::open_board() {
    std::vector<FtdiBoard> boards;
    std::string why;
    if (!bus_->find(boards, why)) {
        error_ = "Платы FTDI: поиск на шине USB не удался: " + why;
        return false;
    }
    std::vector<std::string> serials;
    for (const FtdiBoard& b : boards) serials.push_back(b.serial);
    const detail::BoardChoice choice = detail::choose_board(serials, serial_, "FTDI (FT245R / FT232R, USB 0403:6001)", "ftdi");
    if (!choice.error.empty()) {
        error_ = choice.error;
        return false;
    }
    const FtdiBoard& board = boards[choice.index];
    board_ = "Плата FTDI" + (board.serial.empty() ? std::string() : " " + board.serial);
    // A board without a readable serial is known by its place on the bus alone.
    if (!lock_.take(board_lock_key("ftdi", board.serial.empty() ? "#" + std::to_string(board.index) : board.serial), why)) {
        error_ = board_ + ": " + why;
        return false;
    }
    if (!bus_->open(board, why)) {
        lock_.release();
        error_ = board_ + ": " + why;
        return false;
    }
    open_ = true;
    return true;
}

bool FtdiDriver::write(std::uint16_t, std::uint8_t byte) {
    if (!open_ && !open_board()) return false;
    std::string why;
    if (bus_->write(byte, why)) return true;
    error_ = board_ + ": запись не удалась: " + why;
    bus_->close();
    lock_.release();
    open_ = false;
    return false;
}

} // namespace tarnovit::port
