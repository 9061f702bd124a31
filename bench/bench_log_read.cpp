// Last-line read of the logger's log: the project's reader against a reader that starts at the
// top (every line read, the last kept) and against one pread of the last 4 KiB, on logs of
// 1 KB, 1 MB, 100 MB and 1 GB generated for the run and deleted afterwards.
#include "BenchUtil.h"
#include "acquisition/LogReader.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

std::string make_log(const std::string& path, std::size_t bytes) {
    const std::string line = "12:00:01      78.1      76.5      60.2      25.0      20.1\r\n";
    std::string block;
    while (block.size() < (1u << 20)) block += line;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::size_t written = 0;
    while (written + block.size() <= bytes) {
        std::fwrite(block.data(), 1, block.size(), f);
        written += block.size();
    }
    while (written + line.size() <= bytes) {
        std::fwrite(line.data(), 1, line.size(), f);
        written += line.size();
    }
    const std::string last = "12:59:59      88.8      77.7      66.6      55.5      44.4\r\n";
    std::fwrite(last.data(), 1, last.size(), f);
    std::fclose(f);
    return last.substr(0, last.size() - 2);
}

// What a reader that starts at the top does.
std::string full_read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line, last;
    while (std::getline(in, line, '\r')) {
        if (!line.empty() && line[0] == '\n') line.erase(0, 1);
        if (!line.empty()) last = line;
    }
    return last;
}

std::string pread_tail(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    off_t size = ::lseek(fd, 0, SEEK_END);
    char buf[4096];
    off_t off = size > 4096 ? size - 4096 : 0;
    ssize_t n = ::pread(fd, buf, sizeof buf, off);
    ::close(fd);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

template <typename F> double median_us(F&& f, int reps) {
    std::vector<double> t;
    for (int i = 0; i < reps; ++i) {
        double a = bench::now_us();
        f();
        t.push_back(bench::now_us() - a);
    }
    return bench::median(t);
}

} // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : "/tmp";
    struct Size {
        const char* label;
        std::size_t bytes;
        int full_reps;
    } sizes[] = {{"1 KB", 1000, 200}, {"1 MB", 1000000, 20}, {"100 MB", 100000000, 3}, {"1 GB", 1000000000, 3}};
    std::printf("last-line read (median, microseconds)\n");
    std::printf("%-8s %14s %14s %14s %14s %14s\n", "log", "reader", "full read", "pread 4 KiB", "full/reader",
                "reader/pread");
    for (const auto& s : sizes) {
        std::string path = dir + "/tarnovit-bench-" + std::to_string(s.bytes) + ".log";
        std::string last = make_log(path, s.bytes);
        if (tarnovit::acquisition::read_last_line(path) != last || full_read(path) != last) {
            std::fprintf(stderr, "wrong last line on %s\n", s.label);
            return 1;
        }
        double reader = median_us([&] { (void)tarnovit::acquisition::read_last_line(path); }, 2000);
        double tail = median_us([&] { (void)pread_tail(path); }, 2000);
        double full = median_us([&] { (void)full_read(path); }, s.full_reps);
        std::printf("%-8s %14.2f %14.0f %14.2f %13.0fx %13.2fx\n", s.label, reader, full, tail, full / reader,
                    reader / tail);
        std::remove(path.c_str());
    }
    return 0;
}
