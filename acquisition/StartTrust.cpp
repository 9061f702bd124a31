#include "acquisition/StartTrust.h"

#include "core/TrustedFile.h"

#include <unistd.h>

namespace tarnovit::acquisition {

std::string refused_start(const std::string& settings_file, const std::string& program, uid_t user) {
    // Judged on a descriptor of its own, as at its load; the program is judged by the launcher
    // on the very descriptor it runs.
    trust::Opened settings = trust::open_trusted(settings_file, user);
    if (settings) ::close(settings.fd);
    if (!settings.refused.empty()) return "Запуск программы \"" + program + "\" отклонён: " + settings.refused;
    return {};
}

} // namespace tarnovit::acquisition
