#pragma once
// The settings file layer in memory: files are byte strings by path, nothing touches the disk.
// For runs that read and save the settings file very many times (fuzzing), where the real file
// system would cost more than everything else.

#include "settings/FileOps.h"

#include <map>
#include <string>

namespace tarnovit::settings {

class MemoryFileOps final : public FileOps {
public:
    std::map<std::string, std::string> files;  // path -> content

    int open_read(const std::string& path, int& fd) override;
    int read(int fd, char* buf, std::size_t n, std::size_t& got) override;
    int create_new(const std::string& path, const std::string& like, int& fd) override;
    int write(int fd, const char* buf, std::size_t n, std::size_t& written) override;
    int sync(int fd) override;
    int close(int fd) override;
    int rename(const std::string& from, const std::string& to) override;
    int remove(const std::string& path) override;

    std::size_t open_count() const { return open_.size(); }

private:
    // A reader keeps what it opened even when the file is replaced meanwhile, as on POSIX; a
    // writer follows its file through a rename.
    struct Handle {
        std::string path;
        bool writing = false;
        std::size_t pos = 0;
        std::string snapshot;  // what a reader opened
    };
    std::map<int, Handle> open_;
    int next_fd_ = 3;
};

} // namespace tarnovit::settings
