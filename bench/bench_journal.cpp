// What the run journal costs the tick: one full tick on real files with the journal's recorder
// and writer (a real daily file, its flushing thread running) against the same tick without,
// alternating tick by tick in one run. Median and p99 in microseconds, and the difference.
#include "BenchController.h"
#include "BenchUtil.h"
#include "journal/Recorder.h"
#include "journal/Writer.h"

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
    bench::RealFiles f;
    tarnovit::journal::Recorder recorder;
    tarnovit::journal::Writer writer({"journal", 5, 0});
    recorder.add_sink(&writer);
    recorder.attach(f.c.get());
    std::vector<double> off, on;
    off.reserve(n);
    on.reserve(n);
    for (int i = 0; i < 2 * n; ++i) {
        const bool journal = i % 2 == 1;
        f.c->services().observer = journal ? &recorder : nullptr;
        f.append_line();
        const double a = bench::now_us();
        f.c->fire_timer(tarnovit::Timer::Tick);  // the tick as its timer delivers it: the event's end makes the tick line
        (journal ? on : off).push_back(bench::now_us() - a);
        f.period();  // the timers the tick armed (their journal lines are not counted)
    }
    f.c->services().observer = nullptr;
    const double m_off = bench::median(off), m_on = bench::median(on);
    std::printf("one full tick on real files, journal off and on alternately, %d ticks each\n", n);
    std::printf("  journal off: median %.1f us, p99 %.1f us\n", m_off, bench::percentile(off, 99));
    std::printf("  journal on:  median %.1f us, p99 %.1f us\n", m_on, bench::percentile(on, 99));
    std::printf("  the journal adds %.1f us to the median tick (target: at most 20 us), on / off %.2fx\n",
                m_on - m_off, m_off > 0 ? m_on / m_off : 0.0);
    std::printf("  journal file %s, %s\n", writer.path().c_str(), writer.error().empty() ? "written" : writer.error().c_str());
    return 0;
}
