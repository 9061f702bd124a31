#pragma once
// The empty slot: every write fails, so the writer reports the slot as not working. Also stands
// in for a slot whose spec could not be used, with that reason.

#include "port/PortDriver.h"

#include <string>
#include <utility>

namespace tarnovit::port {

class NullDriver final : public PortDriver {
public:
    NullDriver() = default;
    NullDriver(std::string name, std::string reason) : name_(std::move(name)), reason_(std::move(reason)) {}

    bool write(std::uint16_t, std::uint8_t) override { return false; }
    std::string last_error() const override { return reason_; }
    std::string name() const override { return name_; }

private:
    std::string name_ = "none";
    std::string reason_ = "драйвер не задан";
};

} // namespace tarnovit::port
