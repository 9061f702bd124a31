#include "acquisition/StartTrust.h"

#include <cstdio>
#include <sys/stat.h>

namespace tarnovit::acquisition {
namespace {

// The reason `path` is not to be trusted, or empty. stat follows symlinks: what counts is the
// file that is read or run.
std::string distrust(const std::string& path, uid_t user) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    if (st.st_uid != 0 && st.st_uid != user)
        return "файл \"" + path + "\" принадлежит другому пользователю (uid " + std::to_string(st.st_uid) + ")";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return "файл \"" + path + "\" доступен на запись группе или всем (права " + mode + ")";
    }
    return {};
}

} // namespace

std::string refused_start(const std::string& settings_file, const std::string& program, uid_t user) {
    for (const std::string* file : {&settings_file, &program})
        if (std::string why = distrust(*file, user); !why.empty())
            return "Запуск программы \"" + program + "\" отклонён: " + why;
    return {};
}

} // namespace tarnovit::acquisition
