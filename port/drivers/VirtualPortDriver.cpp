#include "port/drivers/VirtualPortDriver.h"

#include "port/drivers/SystemReason.h"
#include "port/drivers/VirtualPortFile.h"

#include <cerrno>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnovit::port {

namespace {

std::int64_t monotonic_now_us()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

bool pwrite_all(int fd, const std::string& data, off_t offset)
{
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done,
                             offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

VirtualPortDriver::VirtualPortDriver(std::string path, Clock monotonic_us)
    : path_(std::move(path)), clock_(monotonic_us ? std::move(monotonic_us) : monotonic_now_us)
{
}

VirtualPortDriver::~VirtualPortDriver()
{
    close_file();
}

void VirtualPortDriver::close_file()
{
    // Taken out before it is closed: a last write from a signal must not reach a reused number.
    if (const int fd = fd_.exchange(-1); fd >= 0)
        ::close(fd);
    lock_.release();
}

bool VirtualPortDriver::fail(const std::string& what, int err)
{
    const std::string description = "Файл " + path_ + ": " + what;
    error_ = err != 0 ? detail::with_reason(description, err) : description;
    close_file();
    return false;
}

bool VirtualPortDriver::open_file()
{
    // No O_APPEND: on Linux it would send the header's pwrite at offset 0 to the end as well.
    // Non-blocking, so that a FIFO at the path is refused instead of holding the controller.
    // The descriptor is published only once it is known to be a virtual port file, so that a
    // last write from a signal never lands in a file of some other kind.
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        int err = errno;
        return fail(detail::open_failure(err), err);
    }
    const auto refuse = [&](const std::string& what, int err) {
        ::close(fd);
        return fail(what, err);
    };
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        return refuse("не открывается", err);
    }
    if (!S_ISREG(st.st_mode))
        return refuse("не обычный файл", 0);
    // Before the first byte: the file of another controller is never written, not even its
    // header.
    if (std::string held; !lock_.take(virtual_file_lock_key(st.st_dev, st.st_ino), held))
        return refuse(held, 0);
    if (st.st_size == 0) {
        if (!pwrite_all(fd, virtual_port_header(0), 0)) {
            int err = errno;
            return refuse("запись не удалась", err);
        }
    } else {
        // The header is rewritten in place at every write: a file of some other kind, given by
        // mistake, would lose its first bytes, so only a virtual port file is taken.
        char head[virtual_port_header_size];
        ssize_t n = ::pread(fd, head, sizeof head, 0);
        if (n != static_cast<ssize_t>(sizeof head)
            || !parse_virtual_port_header(std::string_view(head, sizeof head)))
            return refuse("не файл виртуального порта, нет строки \"last NNN\"", 0);
    }
    fd_ = fd;
    return true;
}

namespace {

// Decimal digits of `value` at the end of [begin, end); returns where they start.
char* digits_before(char* end, std::uint64_t value) noexcept
{
    do {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return end;
}

bool pwrite_all_raw(int fd, const char* data, std::size_t size, off_t offset) noexcept
{
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool VirtualPortDriver::write_from_signal(std::uint16_t address, std::uint8_t byte) noexcept
{
    const int fd = fd_;
    if (fd < 0)
        return false;
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const auto us = static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000
                    + static_cast<std::uint64_t>(ts.tv_nsec) / 1000;
    // "<us> <address> <byte>\n", built from the end of the buffer.
    char record[64];
    char* end = record + sizeof record;
    char* p = end;
    *--p = '\n';
    p = digits_before(p, byte);
    *--p = ' ';
    p = digits_before(p, address);
    *--p = ' ';
    p = digits_before(p, us);
    char header[virtual_port_header_size] = {'l', 'a', 's', 't', ' ', '0', '0', '0', '\n'};
    header[5] = static_cast<char>('0' + byte / 100);
    header[6] = static_cast<char>('0' + byte / 10 % 10);
    header[7] = static_cast<char>('0' + byte % 10);
    const off_t at = ::lseek(fd, 0, SEEK_END);
    return at >= 0 && pwrite_all_raw(fd, p, static_cast<std::size_t>(end - p), at)
           && pwrite_all_raw(fd, header, sizeof header, 0);
}

bool VirtualPortDriver::write(std::uint16_t address, std::uint8_t byte)
{
    if (fd_ < 0 && !open_file())
        return false;
    const std::string record = std::to_string(clock_()) + ' ' + std::to_string(address) + ' '
                               + std::to_string(byte) + '\n';
    off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) {
        int err = errno;
        return fail("запись не удалась", err);
    }
    // The record first, then the header: a reader that sees the new header finds its record.
    if (!pwrite_all(fd_, record, end) || !pwrite_all(fd_, virtual_port_header(byte), 0)) {
        int err = errno;
        return fail("запись не удалась", err);
    }
    return true;
}

} // namespace tarnovit::port
