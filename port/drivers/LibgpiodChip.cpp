// GpioChip over libgpiod 1.6 (the kernel's GPIO character device).

#include "port/drivers/GpioDriver.h"

#include "core/DocDir.h"
#include "port/drivers/SystemReason.h"

#include <gpiod.h>

#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <set>
#include <string_view>
#include <unistd.h>

namespace tarnovit::port {
namespace {

std::string chip_reason(int err) {
    if (err == EACCES || err == EPERM)
        return detail::with_reason("нет доступа (группа gpio или правило udev, см. " TARNOVIT_DOC_DIR "wiring.md)", err);
    if (err == ENOENT || err == ENODEV) return detail::with_reason("чип не найден", err);
    return detail::with_reason(detail::open_failure(err), err);
}

// Descriptors of line requests this process holds. libgpiod 1.6 keeps the request's descriptor to
// itself; the one that appears across our request is ours.
std::set<int> line_request_fds() {
    std::set<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return fds;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        int fd = -1;
        // The whole name must be a number, which passes over "." and "..".
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ptr != name.data() + name.size()) continue;
        char target[64];
        const std::string path = "/proc/self/fd/" + std::string(name);
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        // readlink adds no terminator, so the length comes from n; a target cut at 63 characters
        // still keeps the prefix compared here.
        if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)).starts_with("anon_inode:gpio-line"))
            fds.insert(fd);
    }
    ::closedir(dir);
    return fds;
}

// Owns the open chip and tracks one bulk request on it. request_output() needs an open chip, and
// set_values() needs a granted request; close() drops both, and open() begins with it.
class LibgpiodChip final : public GpioChip {
public:
    ~LibgpiodChip() override { close(); }

    bool open(const std::string& chip, std::string& error) override {
        close();
        // Cleared so that a lookup which fails without setting errno is reported as a missing
        // chip, not by a stale code.
        errno = 0;
        chip_ = gpiod_chip_open_lookup(chip.c_str());
        if (!chip_) error = chip_reason(errno ? errno : ENOENT);
        return chip_ != nullptr;
    }
    std::string chip_name() const override { return chip_ ? gpiod_chip_name(chip_) : ""; }
    std::string label() const override { return chip_ ? gpiod_chip_label(chip_) : ""; }
    unsigned num_lines() const override { return chip_ ? gpiod_chip_num_lines(chip_) : 0; }

    std::optional<unsigned> find_line(const std::string& name) override {
        gpiod_line* line = chip_ ? gpiod_chip_find_line(chip_, name.c_str()) : nullptr;
        if (!line) return std::nullopt;
        return gpiod_line_offset(line);
    }

    std::string consumer(unsigned offset) override {
        gpiod_line* line = chip_ ? gpiod_chip_get_line(chip_, offset) : nullptr;
        // The update asks the kernel for the line's present state, since the one libgpiod holds
        // may be old. A free line gives an empty string, and so do a closed chip and a line that
        // cannot be read.
        if (!line || gpiod_line_update(line) != 0 || !gpiod_line_is_used(line)) return "";
        const char* c = gpiod_line_consumer(line);
        // An empty string would mean a free line, so a used one without a consumer name gets this
        // text instead.
        return c && *c ? c : "ядро";
    }

    bool request_output(const std::vector<unsigned>& offsets, const std::vector<int>& values,
                        std::string& error) override {
        gpiod_line_bulk_init(&bulk_);
        // offsets and values go by position: values[i] is the level for line offsets[i]. The cast
        // is there because libgpiod takes a non-const pointer, though it only reads the offsets.
        if (!chip_ || gpiod_chip_get_lines(chip_, const_cast<unsigned*>(offsets.data()),
                                           static_cast<unsigned>(offsets.size()), &bulk_) != 0) {
            error = detail::with_reason("линии не найдены", errno);
            return false;
        }
        const gpiod_line_request_config config{GpioDriver::kConsumer, GPIOD_LINE_REQUEST_DIRECTION_OUTPUT, 0};
        const std::set<int> before = line_request_fds();
        // The first levels go in with the request, so the lines become outputs already at these
        // values.
        if (gpiod_line_request_bulk(&bulk_, &config, values.data()) != 0) {
            const int err = errno;
            error = err == EBUSY ? detail::with_reason("заняты другой программой", err) : detail::system_text(err);
            gpiod_line_bulk_init(&bulk_);
            return false;
        }
        requested_ = true;
        fd_ = -1;
        // With {5} before and {5, 7} after, fd_ becomes 7. A second new descriptor, perhaps opened
        // by another thread, turns it into -2, which stays through further ones and becomes -1
        // below; the request still counts as granted.
        for (int fd : line_request_fds())
            if (!before.count(fd)) fd_ = fd_ == -1 ? fd : -2;  // two new ones: not knowable
        if (fd_ < 0) fd_ = -1;
        return true;
    }
    int request_fd() const override { return fd_; }

    bool set_values(const std::vector<int>& values, std::string& error) override {
        if (requested_ && gpiod_line_set_value_bulk(&bulk_, const_cast<int*>(values.data())) == 0) return true;
        error = detail::system_text(requested_ ? errno : ENODEV);
        return false;
    }

    void close() override {
        // The lines are released while the chip is open, because bulk_ points to line objects that
        // the chip owns and frees on closing.
        if (requested_) gpiod_line_release_bulk(&bulk_);
        requested_ = false;
        fd_ = -1;
        if (chip_) gpiod_chip_close(chip_);
        chip_ = nullptr;
    }

private:
    gpiod_chip* chip_ = nullptr;
    gpiod_line_bulk bulk_{};
    bool requested_ = false;
    // -1 when there is no request or its descriptor is not known. It belongs to libgpiod's
    // request, so it is not closed here.
    int fd_ = -1;
};

} // namespace

std::unique_ptr<GpioChip> make_libgpiod_chip() { return std::make_unique<LibgpiodChip>(); }

} // namespace tarnovit::port
