#pragma once
// Doubles of the relay boards' and GPIO chips' libraries, at the seam the drivers call through:
// boards that can be unplugged, fail, or answer with another state. Each double shares its
// devices with the test, so the test can plug and unplug while a driver owns the double.

#include "port/drivers/FtdiDriver.h"
#include "port/drivers/GpioDriver.h"
#include "port/drivers/HidRelayDriver.h"

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarnovit::port::fake {

struct FtdiWorld {
    struct Board {
        Board(std::string s = "") : serial(std::move(s)) {}
        std::string serial;
        bool present = true;
        std::string open_error;  // non-empty: open fails with it
        std::string problem;     // what a search says about it
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Board> boards;
    std::string search_error;
    int opens = 0;
};

class FtdiDouble final : public FtdiBus {
public:
    explicit FtdiDouble(std::shared_ptr<FtdiWorld> w) : w_(std::move(w)) {}
    bool find(std::vector<FtdiBoard>& boards, std::string& error) override {
        boards.clear();
        if (!w_->search_error.empty()) return error = w_->search_error, false;
        for (std::size_t i = 0; i < w_->boards.size(); ++i)
            if (w_->boards[i].present)
                boards.push_back({w_->boards[i].serial, "FT245R USB FIFO", w_->boards[i].problem, int(i)});
        return true;
    }
    bool open(const FtdiBoard& b, std::string& error) override {
        FtdiWorld::Board& board = w_->boards.at(std::size_t(b.index));
        if (!board.open_error.empty()) return error = board.open_error, false;
        ++w_->opens;
        open_ = &board;
        return true;
    }
    bool write(std::uint8_t byte, std::string& error) override {
        if (!open_ || !open_->present) return error = "usb bulk write failed", false;
        open_->bytes.push_back(byte);
        return true;
    }
    void close() override { open_ = nullptr; }

private:
    std::shared_ptr<FtdiWorld> w_;
    FtdiWorld::Board* open_ = nullptr;
};

struct HidWorld {
    struct Board {
        Board(std::string p, std::string prod, std::string s, std::uint8_t st = 0)
            : path(std::move(p)), product(std::move(prod)), serial(std::move(s)), state(st) {}
        std::string path, product, serial;
        bool present = true;
        std::uint8_t state = 0;
        std::uint8_t stuck = 0;  // relays that do not follow their command
        int commands = 0;
    };
    std::vector<Board> boards;
};

class HidDouble final : public HidBus {
public:
    explicit HidDouble(std::shared_ptr<HidWorld> w) : w_(std::move(w)) {}
    bool enumerate(std::vector<HidRelayDevice>& devices, std::string&) override {
        devices.clear();
        for (const auto& b : w_->boards)
            if (b.present) devices.push_back({b.path, b.product, relay_count(b.product).value_or(0)});
        return true;
    }
    bool open(const std::string& path, std::string& error) override {
        for (auto& b : w_->boards)
            if (b.present && b.path == path) return open_ = &b, true;
        return error = "Failed to open a device with path '" + path + "': No such file or directory", false;
    }
    bool get_report(HidReport& r, std::string& error) override {
        if (!open_ || !open_->present) return error = "ioctl (GFEATURE): Broken pipe", false;
        r = {};
        for (std::size_t i = 0; i < open_->serial.size() && i < 5; ++i) r[i] = std::uint8_t(open_->serial[i]);
        r[7] = open_->state;
        return true;
    }
    bool send_report(const HidReport& r, std::string& error) override {
        if (!open_ || !open_->present) return error = "ioctl (SFEATURE): Broken pipe", false;
        ++open_->commands;
        const std::uint8_t bit = std::uint8_t(1u << (r[1] - 1));
        if (open_->stuck & bit) return true;
        if (r[0] == 0xFF) open_->state |= bit;
        else if (r[0] == 0xFD) open_->state &= std::uint8_t(~bit);
        return true;
    }
    void close() override { open_ = nullptr; }

private:
    std::shared_ptr<HidWorld> w_;
    HidWorld::Board* open_ = nullptr;
};

struct GpioWorld {
    struct Chip {
        explicit Chip(std::string n) : name(std::move(n)) {}
        std::string name, label = "sim";
        unsigned lines = 32;
        bool present = true;
        std::string open_error;
        std::map<std::string, unsigned> names;
        std::map<unsigned, std::string> consumers;  // lines held by someone
        std::map<unsigned, int> values;
        std::vector<std::vector<unsigned>> requests;
        std::vector<std::string> request_consumers;
    };
    std::deque<Chip> chips;  // chip() hands out references that stay valid
    Chip& chip(const std::string& name) {
        for (auto& c : chips)
            if (c.name == name) return c;
        return chips.emplace_back(Chip{name});
    }
};

class GpioDouble final : public GpioChip {
public:
    explicit GpioDouble(std::shared_ptr<GpioWorld> w) : w_(std::move(w)) {}
    bool open(const std::string& name, std::string& error) override {
        for (auto& c : w_->chips)
            if (c.present && (c.name == name || name.ends_with("/" + c.name))) {
                if (!c.open_error.empty()) return error = c.open_error, false;
                return chip_ = &c, true;
            }
        return error = "чип не найден (No such file or directory)", false;
    }
    std::string chip_name() const override { return chip_ ? chip_->name : ""; }
    std::string label() const override { return chip_ ? chip_->label : ""; }
    unsigned num_lines() const override { return chip_ ? chip_->lines : 0; }
    std::optional<unsigned> find_line(const std::string& n) override {
        if (!chip_ || !chip_->names.count(n)) return std::nullopt;
        return chip_->names.at(n);
    }
    std::string consumer(unsigned o) override {
        return chip_ && chip_->consumers.count(o) ? chip_->consumers.at(o) : "";
    }
    bool request_output(const std::vector<unsigned>& offsets, const std::vector<int>& values,
                        std::string& error) override {
        for (unsigned o : offsets)
            if (chip_->consumers.count(o)) return error = "заняты другой программой (Device or resource busy)", false;
        chip_->requests.push_back(offsets);
        for (unsigned o : offsets) chip_->consumers[o] = GpioDriver::kConsumer;
        offsets_ = offsets;
        return set_values(values, error);
    }
    bool set_values(const std::vector<int>& values, std::string& error) override {
        if (!chip_ || !chip_->present) return error = "No such device", false;
        for (std::size_t i = 0; i < offsets_.size(); ++i) chip_->values[offsets_[i]] = values.at(i);
        return true;
    }
    // A descriptor to hand out as the line request's, -1: none.
    int fd = -1;
    int request_fd() const override { return fd; }

    void close() override {
        if (chip_)
            for (unsigned o : offsets_) chip_->consumers.erase(o);
        offsets_.clear();
        chip_ = nullptr;
    }

private:
    std::shared_ptr<GpioWorld> w_;
    GpioWorld::Chip* chip_ = nullptr;
    std::vector<unsigned> offsets_;
};

} // namespace tarnovit::port::fake
