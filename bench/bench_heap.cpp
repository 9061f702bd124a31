// The library's heap over 10^6 simulated ticks on real files: bytes in use (mallinfo2) at the
// start and every 10^5 ticks. A flat line means no growth.
#include "BenchController.h"
#include "BenchUtil.h"

#include <malloc.h>

int main(int argc, char** argv) {
    const long n = argc > 1 ? std::atol(argv[1]) : 1000000;
    bench::RealFiles f;
    f.c->change_scale("Interval", 1);
    const double start = static_cast<double>(mallinfo2().uordblks);
    std::printf("library heap in use over %ld simulated ticks (bytes)\n", n);
    std::printf("  %9s %12s\n", "ticks", "heap");
    std::printf("  %9d %12.0f\n", 0, start);
    double last = start;
    for (long i = 1; i <= n; ++i) {
        if (i % 50 == 0) f.append_line();  // the log moves now and then; the watchdog restarts meanwhile
        f.period();
        if (i % (n / 10 ? n / 10 : 1) == 0) {
            last = static_cast<double>(mallinfo2().uordblks);
            std::printf("  %9ld %12.0f\n", i, last);
        }
    }
    std::printf("  growth: %.0f bytes (%.4f bytes per tick)\n", last - start, (last - start) / n);
    return 0;
}
