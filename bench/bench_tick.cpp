// One full control tick on real files: the settings re-read, the log read, all phases, the
// virtual port writes. Median and p99 in microseconds, and as a share of a 1 s tick period.
#include "BenchController.h"
#include "BenchUtil.h"

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
    bench::RealFiles f;
    std::vector<double> t;
    t.reserve(n);
    for (int i = 0; i < n; ++i) {
        f.append_line();
        double a = bench::now_us();
        f.c->tick();
        t.push_back(bench::now_us() - a);
        f.period();  // the timers the tick armed; the tick itself fires here as well, uncounted
    }
    double med = bench::median(t), p99 = bench::percentile(t, 99);
    std::printf("one full tick on real files, %d ticks\n", n);
    std::printf("  median %.1f us, p99 %.1f us, max %.1f us\n", med, p99, bench::percentile(t, 100));
    std::printf("  share of a 1 s tick period: median %.4f %%, p99 %.4f %%\n", med / 1e4, p99 / 1e4);
    return 0;
}
