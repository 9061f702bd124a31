#include "app/WorkDir.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace tarnovit::app {

std::string default_workdir(const char* xdg_data_home, const char* home) {
    // The XDG rule: a relative $XDG_DATA_HOME is invalid and is ignored.
    if (xdg_data_home && xdg_data_home[0] == '/') return std::string(xdg_data_home) + "/tarnovit";
    if (home && home[0] == '/') return std::string(home) + "/.local/share/tarnovit";
    return {};
}

bool make_workdir(const std::string& path, std::string& error) {
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "не удалось создать каталог \"" + part + "\": " + std::strerror(errno);
            return false;
        }
    }
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "\"" + path + "\" не является каталогом";
        return false;
    }
    return true;
}

} // namespace tarnovit::app
