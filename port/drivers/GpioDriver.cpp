#include "port/drivers/GpioDriver.h"

#include <algorithm>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <charconv>
#include <utility>

namespace tarnovit::port {
namespace {

const char* const kForm = "gpio:ЧИП:L0,L1,L2,L3,L4,L5,L6,L7";

std::optional<unsigned> offset_of(std::string_view s) {
    unsigned v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

} // namespace

bool parse_gpio_spec(std::string_view text, GpioSpec& spec, std::string& error) {
    const auto bad = [&](const std::string& why) {
        error = "Неверный драйвер gpio:" + std::string(text) + ": " + why + " (" + kForm + ", линия или -)";
        return false;
    };
    // The chip is what comes before the last colon: a path like /dev/gpiochip0 has none.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return bad("нет чипа");
    spec = {};
    spec.chip = std::string(text.substr(0, colon));
    std::string_view lines = text.substr(colon + 1);
    int used = 0;
    for (int i = 0; i < 8; ++i) {
        const std::size_t comma = lines.find(',');
        const std::string_view item = lines.substr(0, comma);
        if (item.empty()) return bad("пустая линия L" + std::to_string(i));
        if (item.find_first_of(" \t") != std::string_view::npos) return bad("пробел в линии L" + std::to_string(i));
        if (item != "-") {
            spec.lines[i] = std::string(item);
            ++used;
        }
        if (i < 7) {
            if (comma == std::string_view::npos) return bad("нужно восемь линий, указано " + std::to_string(i + 1));
            lines.remove_prefix(comma + 1);
        } else if (comma != std::string_view::npos) {
            return bad("больше восьми линий");
        }
    }
    if (used == 0) return bad("все восемь линий пропущены");
    for (int i = 0; i < 8; ++i)
        for (int j = i + 1; j < 8; ++j)
            if (!spec.lines[i].empty() && spec.lines[i] == spec.lines[j])
                return bad("линия " + spec.lines[i] + " указана дважды (L" + std::to_string(i) + " и L" + std::to_string(j) + ")");
    return true;
}

GpioDriver::GpioDriver(GpioSpec spec, std::unique_ptr<GpioChip> chip) : spec_(std::move(spec)), chip_(std::move(chip)) {}

GpioDriver::~GpioDriver() {
    // Released lines keep the level last set on most chips, but the kernel does not promise it;
    // the wiring notes say so.
    signal_fd_ = -1;
    if (open_) chip_->close();
}

bool GpioDriver::write_from_signal(std::uint16_t, std::uint8_t byte) noexcept {
    const int fd = signal_fd_.load();
    if (fd < 0) return false;
    gpiohandle_data data{};
    const unsigned lines = signal_lines_.load();
    for (unsigned i = 0; i < lines && i < 8; ++i) data.values[i] = (byte >> signal_bits_[i]) & 1;
    return ::ioctl(fd, GPIOHANDLE_SET_LINE_VALUES_IOCTL, &data) == 0;
}

std::string GpioDriver::name() const {
    std::string out = "gpio:" + spec_.chip + ":";
    for (int i = 0; i < 8; ++i) out += (i ? "," : "") + (spec_.lines[i].empty() ? std::string("-") : spec_.lines[i]);
    return out;
}

std::vector<int> GpioDriver::values(std::uint8_t byte) const {
    std::vector<int> v;
    for (int bit : bits_) v.push_back((byte >> bit) & 1);
    return v;
}

bool GpioDriver::open_lines(std::uint8_t byte) {
    std::string why;
    if (!chip_->open(spec_.chip, why)) {
        error_ = "Чип GPIO " + spec_.chip + ": " + why;
        return false;
    }
    const std::string chip = "Чип GPIO " + chip_->chip_name();
    std::vector<unsigned> offsets;
    bits_.clear();
    for (int i = 0; i < 8; ++i) {
        const std::string& line = spec_.lines[i];
        if (line.empty()) continue;
        std::optional<unsigned> offset = offset_of(line);
        const std::string at = " (L" + std::to_string(i) + ")";
        std::string wrong;
        if (!offset && !(offset = chip_->find_line(line)))
            wrong = "нет линии с именем " + line + at;
        else if (*offset >= chip_->num_lines())
            wrong = "нет линии " + line + at + ", у чипа " + std::to_string(chip_->num_lines()) + " линий";
        else if (std::find(offsets.begin(), offsets.end(), *offset) != offsets.end())
            wrong = "линия " + std::to_string(*offset) + " указана дважды" + at;
        if (!wrong.empty()) {
            chip_->close();
            error_ = chip + ": " + wrong;
            return false;
        }
        offsets.push_back(*offset);
        bits_.push_back(i);
    }
    std::vector<std::string> keys;
    for (unsigned o : offsets) keys.push_back(gpio_line_lock_key(chip_->chip_name(), o));
    if (!lock_.take(keys, why)) {
        chip_->close();
        error_ = chip + ": " + why;
        return false;
    }
    if (!chip_->request_output(offsets, values(byte), why)) {
        lock_.release();
        // Name who holds the lines, where someone does.
        std::string held;
        for (unsigned o : offsets)
            if (std::string c = chip_->consumer(o); !c.empty())
                held += (held.empty() ? "" : ", ") + std::to_string(o) + " (" + c + ")";
        chip_->close();
        error_ = chip + ": линии не выделяются как выходы: " + why + (held.empty() ? "" : "; заняты линии " + held);
        return false;
    }
    open_ = true;
    for (std::size_t i = 0; i < bits_.size(); ++i) signal_bits_[i] = static_cast<std::uint8_t>(bits_[i]);
    signal_lines_ = static_cast<unsigned>(bits_.size());
    signal_fd_ = chip_->request_fd();
    return true;
}

bool GpioDriver::fail(const std::string& why) {
    error_ = "Чип GPIO " + chip_->chip_name() + ": " + why;
    signal_fd_ = -1;
    chip_->close();
    lock_.release();
    open_ = false;
    return false;
}

bool GpioDriver::write(std::uint16_t, std::uint8_t byte) {
    // A fresh request sets the byte's levels itself.
    if (!open_) return open_lines(byte);
    std::string why;
    if (!chip_->set_values(values(byte), why)) return fail("запись не удалась: " + why);
    return true;
}

} // namespace tarnovit::port
