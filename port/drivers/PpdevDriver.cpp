#include "port/drivers/PpdevDriver.h"

#include "port/drivers/SystemReason.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tarnovit::port {

namespace {

// "parport12" -> 12; anything else (the "default" directory among them) -> nullopt.
std::optional<unsigned> port_number(const std::string& name)
{
    constexpr std::string_view prefix = "parport";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    unsigned n = 0;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    auto [end, ec] = std::from_chars(first, last, n);
    if (ec != std::errc{} || end != last)
        return std::nullopt;
    return n;
}

// base-addr holds "<base>\t<base_hi>\n" in decimal; only the first number is the data register.
std::optional<unsigned long> read_base_address(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    auto begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return std::nullopt;
    unsigned long value = 0;
    auto [end, ec] = std::from_chars(line.data() + begin, line.data() + line.size(), value);
    if (ec != std::errc{})
        return std::nullopt;
    return value;
}

std::string not_found(std::uint16_t address)
{
    return "Не найден параллельный порт с адресом " + std::to_string(address);
}

} // namespace

PpdevDriver::PpdevDriver(PpdevConfig config) : config_(std::move(config)) {}

PpdevDriver::~PpdevDriver()
{
    close_device();
}

std::string PpdevDriver::name() const
{
    return config_.device.empty() ? "ppdev" : "ppdev:" + config_.device;
}

std::optional<std::string> PpdevDriver::find_device(const std::string& proc_root,
                                                    const std::string& dev_root,
                                                    std::uint16_t address, std::string& error)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(proc_root, ec);
    if (ec) {
        error = not_found(address) + ": " + detail::with_reason(proc_root + " недоступен", ec.value());
        return std::nullopt;
    }
    std::vector<std::pair<unsigned, fs::path>> ports;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (auto n = port_number(it->path().filename().string()))
            ports.emplace_back(*n, it->path());
    }
    // Lowest number first, so that the choice does not depend on the directory's order.
    std::sort(ports.begin(), ports.end());
    for (const auto& [n, dir] : ports) {
        if (read_base_address(dir / "base-addr") == address)
            return dev_root + "/parport" + std::to_string(n);
    }
    error = not_found(address) + " в " + proc_root;
    return std::nullopt;
}

int PpdevDriver::call(unsigned long request, void* arg)
{
    if (config_.ioctl)
        return config_.ioctl(fd_, request, arg);
    int rc;
    do {
        rc = ::ioctl(fd_, request, arg);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

bool PpdevDriver::open_device(std::uint16_t address)
{
    std::string device = config_.device;
    if (device.empty()) {
        auto found = find_device(config_.proc_root, config_.dev_root, address, error_);
        if (!found)
            return false;
        device = *found;
    }
    const std::string subject = "Порт " + device + ": ";

    fd_ = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        int err = errno;
        error_ = detail::with_reason(subject + detail::open_failure(err), err);
        return false;
    }
    // Another controller is named by its pid; the kernel's claim below would only say "busy".
    struct stat st {};
    std::string held;
    if (::fstat(fd_, &st) == 0 && !lock_.take(device_lock_key("ppdev", S_ISCHR(st.st_mode) ? st.st_rdev : st.st_ino), held)) {
        error_ = subject + held;
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    // Exclusive: no other driver (lp, a second copy of the controller) may share the port while
    // it drives the column.
    if (call(PPEXCL, nullptr) != 0 || call(PPCLAIM, nullptr) != 0) {
        int err = errno;
        std::string what = err == ENOTTY ? "не параллельный порт"
                           : (err == ENXIO || err == EBUSY)
                               ? "порт занят другим драйвером (например lp)"
                               : "не удалось занять порт";
        error_ = detail::with_reason(subject + what, err);
        ::close(fd_);
        fd_ = -1;
        lock_.release();
        return false;
    }
    device_ = device;
    open_address_ = address;
    return true;
}

void PpdevDriver::close_device()
{
    if (fd_ < 0)
        return;
    // A device that has vanished refuses the release too; closing is all that is left then.
    call(PPRELEASE, nullptr);
    ::close(fd_.exchange(-1));
    lock_.release();
    device_.clear();
}

bool PpdevDriver::write_from_signal(std::uint16_t address, std::uint8_t byte) noexcept
{
    // The device was claimed for the address of the normal writes; another address is not on it.
    const int fd = fd_;
    if (fd < 0 || (config_.device.empty() && address != open_address_))
        return false;
    unsigned char data = byte;
    int rc;
    do {
        // The tests' stand-in for ioctl plays the port; it allocates nothing.
        rc = config_.ioctl ? config_.ioctl(fd, PPWDATA, &data) : ::ioctl(fd, PPWDATA, &data);
    } while (rc < 0 && errno == EINTR);
    return rc == 0;
}

bool PpdevDriver::write(std::uint16_t address, std::uint8_t byte)
{
    if (fd_ >= 0 && config_.device.empty() && address != open_address_)
        close_device();
    if (fd_ < 0 && !open_device(address))
        return false;
    unsigned char data = byte;
    if (call(PPWDATA, &data) != 0) {
        int err = errno;
        error_ = detail::with_reason("Порт " + device_ + ": запись не удалась", err);
        close_device();
        return false;
    }
    return true;
}

} // namespace tarnovit::port
