#include "port/drivers/DirectIoDriver.h"

#include "port/drivers/SystemReason.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define TARNOVIT_HAVE_PORT_IO 1
#endif

namespace tarnovit::port {

namespace {

std::string access_failure(int err)
{
    if (err == EACCES)
        return "нет доступа, нужен root или CAP_SYS_RAWIO";
    // The capability check and a kernel locked down under Secure Boot both answer EPERM.
    if (err == EPERM)
        return "запрещено, нужен CAP_SYS_RAWIO и ядро без lockdown";
    return detail::open_failure(err);
}

} // namespace

DirectIoDriver::DirectIoDriver(DirectIoConfig config) : config_(std::move(config)) {}

DirectIoDriver::~DirectIoDriver()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool DirectIoDriver::write(std::uint16_t address, std::uint8_t byte)
{
    const std::string subject = "Порт " + config_.device + ": ";
    // /dev/port and ioperm reach the same registers: the lock is the I/O address's.
    if (std::string held; !lock_.held() && !lock_.take(io_port_lock_key(address), held)) {
        error_ = subject + held;
        return false;
    }
    if (fd_ < 0) {
        fd_ = ::open(config_.device.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) {
            int err = errno;
            std::string open_error = detail::with_reason(subject + access_failure(err), err);
            // Not only where /dev/port is missing: /dev/port is root:kmem 0640, so a program
            // given CAP_SYS_RAWIO by setcap is refused the file but granted ioperm.
            if (config_.port_io_fallback)
                return write_port_io(address, byte, open_error);
            error_ = open_error;
            return false;
        }
    }
    // In /dev/port the file offset is the I/O address.
    ssize_t n;
    do {
        n = ::pwrite(fd_, &byte, 1, address);
    } while (n < 0 && errno == EINTR);
    if (n != 1) {
        int err = n < 0 ? errno : EIO;
        error_ = detail::with_reason(subject + "запись по адресу " + std::to_string(address)
                                         + " не удалась",
                                     err);
        ::close(fd_.exchange(-1));
        return false;
    }
    return true;
}

bool DirectIoDriver::write_from_signal(std::uint16_t address, std::uint8_t byte) noexcept
{
    const int fd = fd_;
    if (fd >= 0) {
        ssize_t n;
        do {
            n = ::pwrite(fd, &byte, 1, address);
        } while (n < 0 && errno == EINTR);
        return n == 1;
    }
#ifdef TARNOVIT_HAVE_PORT_IO
    if (port_io_address_ == address) {
        ::outb(byte, address);
        return true;
    }
#endif
    return false;
}

bool DirectIoDriver::write_port_io(std::uint16_t address, std::uint8_t byte,
                                   const std::string& open_error)
{
#ifdef TARNOVIT_HAVE_PORT_IO
    // ioperm is idempotent and cheap, and asking each time keeps no grant state to go stale.
    if (::ioperm(address, 1, 1) != 0) {
        int err = errno;
        std::string what = (err == EPERM || err == EACCES) ? access_failure(err) : "отказано";
        error_ = open_error + "; "
                 + detail::with_reason("ioperm " + std::to_string(address) + ": " + what, err);
        return false;
    }
    port_io_address_ = address;
    ::outb(byte, address);
    return true;
#else
    (void)address;
    (void)byte;
    error_ = open_error;
    return false;
#endif
}

} // namespace tarnovit::port
