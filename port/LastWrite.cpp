#include "port/LastWrite.h"

#include "core/Controller.h"
#include "core/FinalStop.h"
#include "port/PortWriter.h"

#include <atomic>
#include <ctime>

#include <unistd.h>

namespace tarnovit::port {
namespace last_write {
namespace {

// All lock-free, so that a signal handler may touch them.
std::atomic<std::uint8_t> g_stop_byte{0};
std::atomic<PortDriver*> g_slots[2] = {nullptr, nullptr};
std::atomic<int> g_last_slot{0};       // 1 or 2: the slot that took the last normal write
std::atomic<bool> g_armed{false};
std::atomic<bool> g_sealed{false};     // the last write has begun: normal writes are refused
std::atomic<int> g_writers{0};         // normal writes under way
std::atomic<pid_t> g_writer_tid{0};    // thread of the last normal write
std::atomic<int> g_outcome{-1};        // -1: not written yet, else 0 or 1

bool write_through(int slot, std::uint8_t byte) noexcept {
    if (slot < 1 || slot > 2) return false;
    PortDriver* d = g_slots[slot - 1].load();
    return d && d->write_from_signal(kPortAddress, byte);
}

} // namespace

void set_stop_byte(std::uint8_t byte) noexcept { g_stop_byte = byte; }
std::uint8_t stop_byte() noexcept { return g_stop_byte; }

void arm(PortDriver* first, PortDriver* second) noexcept {
    g_slots[0] = first;
    g_slots[1] = second;
    g_armed = true;
}

void disarm() noexcept {
    g_armed = false;
    g_slots[0] = nullptr;
    g_slots[1] = nullptr;
}

bool armed() noexcept { return g_armed; }

bool write_stop() noexcept {
    int expected = -1;
    if (!g_outcome.compare_exchange_strong(expected, 0)) return g_outcome == 1;
    if (!g_armed) return false;
    g_sealed = true;
    // A write on another thread finishes first, so that its byte cannot land after ours. One on
    // this thread (a fault inside a write) never will.
    const pid_t self = ::gettid();
    for (int i = 0; i < 200 && g_writers > 0 && g_writer_tid != self; ++i) {
        timespec ms{0, 1'000'000};
        ::nanosleep(&ms, nullptr);
    }
    const std::uint8_t byte = g_stop_byte;
    const int last = g_last_slot;
    bool ok = write_through(last, byte);
    if (!ok) ok = write_through(last == 2 ? 1 : 2, byte);
    if (!ok && last == 0) ok = write_through(1, byte);
    g_outcome = ok ? 1 : 0;
    return ok;
}

bool port_written() noexcept { return g_last_slot != 0; }

bool enter_write() noexcept {
    ++g_writers;
    if (g_sealed) {
        --g_writers;
        return false;
    }
    g_writer_tid = ::gettid();
    return true;
}

void leave_write(int slot, bool ok) noexcept {
    if (ok) g_last_slot = slot;
    --g_writers;
}

} // namespace last_write

LastWriteSlot::LastWriteSlot(int slot, std::unique_ptr<PortDriver> driver)
    : slot_(slot), driver_(std::move(driver)) {}

bool LastWriteSlot::write(std::uint16_t address, std::uint8_t byte) {
    if (!last_write::enter_write()) {
        sealed_ = true;
        return false;
    }
    bool ok = false;
    try {
        ok = driver_->write(address, byte);
    } catch (...) {
        last_write::leave_write(slot_, false);
        throw;
    }
    last_write::leave_write(slot_, ok);
    return ok;
}

std::string LastWriteSlot::last_error() const {
    return sealed_ ? "Программа завершается: порт оставлен в состоянии останова" : driver_->last_error();
}

void StopByteKeeper::watch(const Controller& c) {
    c_ = &c;
    update();
}

void StopByteKeeper::on_port_write(std::uint8_t, int, const std::string&) { update(); }
void StopByteKeeper::on_event_end() { update(); }

void StopByteKeeper::update() {
    if (c_) last_write::set_stop_byte(final_stop_byte(*c_));
}

} // namespace tarnovit::port
