// The library's heap over 10^6 simulated ticks on real files: bytes in use (mallinfo2) at the
// start and at every tenth of the run. A flat line means no growth.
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
    double last = start, first_sample = -1;
    for (long i = 1; i <= n; ++i) {
        f.append_line();
        if (!f.c->state().timer[tarnovit::Timer::Tick].enabled) f.c->click("Start_sys_button");
        f.period();
        if (i % (n / 10 ? n / 10 : 1) == 0) {
            last = static_cast<double>(mallinfo2().uordblks);
            if (first_sample < 0) first_sample = last;
            std::printf("  %9ld %12.0f\n", i, last);
        }
    }
    std::printf("  growth from start: %.0f bytes; after the first tenth (warm-up): %.0f bytes\n", last - start,
                last - first_sample);
    return 0;
}
