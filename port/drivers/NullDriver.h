#pragma once
// The empty slot: every write fails, so the writer reports the slot as not working.

#include "port/PortDriver.h"

namespace tarnovit::port {

class NullDriver final : public PortDriver {
public:
    bool write(std::uint16_t, std::uint8_t) override { return false; }
    std::string last_error() const override { return "драйвер не задан"; }
    std::string name() const override { return "none"; }
};

} // namespace tarnovit::port
