// Output driver specs (command line, tarnovit.conf) and what a HID relay board answers.
#include "port/drivers/GpioDriver.h"
#include "port/drivers/HidRelayDriver.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tarnovit::port::GpioSpec spec;
    std::string error;
    if (tarnovit::port::parse_gpio_spec(text, spec, error)) {
        // Entries of spec.lines may be empty, so the non-empty ones are counted: an accepted spec
        // must name a chip and at least one line.
        int used = 0;
        for (const std::string& line : spec.lines) used += !line.empty();
        if (used == 0 || spec.chip.empty()) std::abort();
    } else if (error.empty()) {
        // A refusal has to leave a text in error.
        std::abort();
    }
    (void)tarnovit::port::relay_count(text);
    tarnovit::port::HidReport report{};
    // The same bytes now serve as a raw report: input shorter than the report leaves its tail
    // zero, and longer input is cut at the report's size.
    for (std::size_t i = 0; i < report.size() && i < size; ++i) report[i] = data[i];
    const auto state = tarnovit::port::decode_relay_report(report);
    if (state.serial.size() > 5) std::abort();
    return 0;
}
