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
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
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
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        int err = errno;
        return fail(detail::open_failure(err), err);
    }
    struct stat st{};
    if (::fstat(fd_, &st) != 0) {
        int err = errno;
        return fail("не открывается", err);
    }
    if (!S_ISREG(st.st_mode))
        return fail("не обычный файл", 0);
    if (st.st_size == 0) {
        if (!pwrite_all(fd_, virtual_port_header(0), 0)) {
            int err = errno;
            return fail("запись не удалась", err);
        }
        return true;
    }
    // The header is rewritten in place at every write: a file of some other kind, given by
    // mistake, would lose its first bytes, so only a virtual port file is taken.
    char head[virtual_port_header_size];
    ssize_t n = ::pread(fd_, head, sizeof head, 0);
    if (n != static_cast<ssize_t>(sizeof head)
        || !parse_virtual_port_header(std::string_view(head, sizeof head)))
        return fail("не файл виртуального порта, нет строки \"last NNN\"", 0);
    return true;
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
