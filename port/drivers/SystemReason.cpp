#include "port/drivers/SystemReason.h"

#include <cerrno>
#include <cstring>

namespace tarnovit::port::detail {

std::string system_text(int err)
{
    return std::strerror(err);
}

std::string with_reason(const std::string& description, int err)
{
    return description + " (" + system_text(err) + ")";
}

std::string open_failure(int err)
{
    switch (err) {
    case EACCES:
    case EPERM:
        return "нет доступа";
    case ENOENT:
        return "не найден";
    case ENXIO:
    case ENODEV:
        return "устройство отсутствует";
    case EBUSY:
        return "занят";
    case EISDIR:
        return "это каталог";
    case EROFS:
        return "только для чтения";
    case ENOSPC:
        return "нет места";
    default:
        return "не открывается";
    }
}

} // namespace tarnovit::port::detail
