#include "settings/SettingsFile.h"

#include <cerrno>

namespace tarnovit::settings {

bool LineReader::fill() {
    if (eof_ || error_ != 0) return false;
    std::size_t got = 0;
    if (int err = ops_.read(fd_, buf_.data(), buf_.size(), got); err != 0) {
        error_ = err;
        return false;
    }
    if (got == 0) {
        eof_ = true;
        return false;
    }
    pos_ = 0;
    end_ = got;
    return true;
}

std::optional<std::string> LineReader::next(bool& whole) {
    whole = true;
    std::string line;
    bool any = false;
    for (;;) {
        if (pos_ == end_ && !fill()) {
            // A line cut off by a read failure is not the line the writer wrote.
            if (error_ != 0 || !any) return std::nullopt;
            return line;
        }
        if (after_cr_) {
            after_cr_ = false;
            if (buf_[pos_] == '\n') {
                ++pos_;
                continue;
            }
        }
        std::size_t stop = pos_;
        while (stop < end_ && buf_[stop] != '\r' && buf_[stop] != '\n') ++stop;
        if (stop > pos_) {
            any = true;
            const std::size_t room = kMaxLineBytes - line.size();
            const std::size_t n = stop - pos_;
            line.append(buf_.data() + pos_, n < room ? n : room);
            if (n > room) whole = false;
        }
        pos_ = stop;
        if (pos_ < end_) {
            after_cr_ = buf_[pos_] == '\r';
            ++pos_;
            return line;
        }
    }
}

std::string temporary_path(const std::string& path) { return path + ".tmp"; }

std::optional<WriteFailure> replace_file(FileOps& ops, const std::string& path, std::string_view bytes) {
    const std::string tmp = temporary_path(path);
    int fd = -1;
    int err = ops.create_new(tmp, path, fd);
    if (err == EEXIST) {
        // Left behind by a save that was cut short; only the save uses this name.
        ops.remove(tmp);
        err = ops.create_new(tmp, path, fd);
    }
    if (err != 0) return WriteFailure{"не создается временный файл \"" + tmp + "\"", err};

    auto failed = [&](const char* step, int e) {
        ops.remove(tmp);
        return WriteFailure{step, e};
    };
    {
        OpenFile f(ops, fd);
        std::size_t done = 0;
        while (done < bytes.size()) {
            std::size_t written = 0;
            err = ops.write(fd, bytes.data() + done, bytes.size() - done, written);
            // A write that neither writes nor fails would loop for ever: the disk is full.
            if (err == 0 && written == 0) err = ENOSPC;
            if (err != 0) {
                f.close();
                return failed("ошибка записи", err);
            }
            done += written;
        }
        if ((err = ops.sync(fd)) != 0) {
            f.close();
            return failed("ошибка сброса на диск", err);
        }
        if ((err = f.close()) != 0) return failed("ошибка закрытия", err);
    }
    // Without a flush of the directory a power loss may undo the rename, which leaves the old file:
    // whole either way, and a save per operator action stays one flush.
    if ((err = ops.rename(tmp, path)) != 0) return failed("файл не заменяется", err);
    return std::nullopt;
}

} // namespace tarnovit::settings
