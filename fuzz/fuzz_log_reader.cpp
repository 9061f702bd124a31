// The log's last-line reader against a plain forward reading of the same bytes, the same bytes
// appended in two pieces to a log in memory, and the line fields on whatever comes back.
#include "acquisition/LogReader.h"
#include "acquisition/MemoryLogFileOps.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Forward reference: every line, keep the last; CR LF or CR end a line, a lone LF does not.
std::string reference_last_line(const std::string& d) {
    std::string last, cur;
    bool any = false;
    for (std::size_t i = 0; i < d.size(); ++i) {
        if (d[i] == '\r') {
            last = cur;
            any = true;
            cur.clear();
            if (i + 1 < d.size() && d[i + 1] == '\n') ++i;
        } else {
            cur += d[i];
        }
    }
    if (!cur.empty()) return cur;
    return any ? last : std::string();
}

// The reader works on a real file; in memory (tmpfs at /dev/shm where there is one) so that a
// run costs the reader's work rather than the disk's.
const std::string& temp_path() {
    struct Scratch {
        std::string path;
        ~Scratch() { ::unlink(path.c_str()); }
    };
    static const Scratch scratch = [] {
        struct stat st {};
        const bool shm = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0;
        std::string t = std::string(shm ? "/dev/shm" : "/tmp") + "/tarnovit-fuzz-log-XXXXXX";
        int fd = ::mkstemp(t.data());
        if (fd >= 0) ::close(fd);
        return Scratch{t};
    }();
    return scratch.path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string& path = temp_path();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);

    const std::string got = tarnovit::acquisition::read_last_line(path);
    const std::string want = reference_last_line(bytes);
    if (want.size() <= tarnovit::acquisition::kLastLineBound && got != want) std::abort();
    if (want.size() > tarnovit::acquisition::kLastLineBound + 8 && !got.empty()) std::abort();

    tarnovit::acquisition::MemoryLogFileOps memory;
    const std::size_t half = size ? data[0] * size / 256 : 0;
    memory.append("keeper.log", bytes.substr(0, half));
    memory.append("keeper.log", bytes.substr(half));
    if (tarnovit::acquisition::read_last_line(memory, "keeper.log") != got) std::abort();

    (void)tarnovit::acquisition::reading_time(got);
    for (int k = 1; k <= 5; ++k) {
        std::string col = tarnovit::acquisition::sensor_column(got, k);
        if (col.size() > 9 || (!col.empty() && (col.front() == ' ' || col.back() == ' '))) std::abort();
    }
    return 0;
}
