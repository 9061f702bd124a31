#include "tools/replay/JournalReplay.h"

#include "acquisition/ProgramLauncher.h"
#include "core/Clock.h"
#include "core/Controller.h"
#include "core/FinalStop.h"
#include "core/SimulatedTime.h"
#include "host/RemoteStopper.h"
#include "journal/Recorder.h"

#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>

namespace tarnovit::replay {

bool is_journal_file(const std::string& path) {
    // Only a regular file is looked into: opening a FIFO would wait for its writer.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    const std::string header = journal::header_line();
    std::string head(header.size(), '\0');
    f.read(head.data(), static_cast<std::streamsize>(head.size()));
    return f.gcount() == static_cast<std::streamsize>(head.size()) && head == header;
}

bool read_journal_runs(const std::string& path, std::vector<JournalRun>& runs, std::string& error) {
    runs.clear();
    journal::ReadResult r = journal::read_file(path, error);
    if (!error.empty()) return false;
    // A run goes on past midnight in the next daily files of the same directory: those are read
    // too, for the runs that began in this file.
    const std::size_t own_inputs = r.inputs.size();
    const std::filesystem::path file(path);
    if (journal::days_of_date(file.filename().string().substr(0, 10)) && file.filename().string().size() == 14)
        for (const std::string& next : journal::journal_files(file.parent_path().empty() ? "." : file.parent_path().string())) {
            if (std::filesystem::path(next).filename() <= file.filename()) continue;
            journal::append(r, journal::read_file(next, error));
            if (!error.empty()) return false;
        }
    // Each creation begins a run; the records before the next creation are its own.
    for (std::size_t k = 0; k < r.inputs.size(); ++k) {
        journal::Input& in = r.inputs[k];
        if (in.what == "create" && k >= own_inputs) break;
        if (in.what == "create") {
            JournalRun run;
            run.create_mono_ms = in.mono_ms;
            const std::int64_t local = in.wall_ms + static_cast<std::int64_t>(in.utc_offset_s) * 1000;
            run.log_origin_ms = (local % 86'400'000 + 86'400'000) % 86'400'000;
            const std::size_t from = r.input_at[k];
            std::size_t to = r.records.size();
            for (std::size_t j = k + 1; j < r.inputs.size(); ++j)
                if (r.inputs[j].what == "create") {
                    to = r.input_at[j];
                    break;
                }
            run.records.assign(r.records.begin() + static_cast<std::ptrdiff_t>(from),
                               r.records.begin() + static_cast<std::ptrdiff_t>(to));
            runs.push_back(std::move(run));
        }
        if (runs.empty()) continue;  // inputs of a run whose creation is in an earlier file
        if (in.what == "log_error") ++runs.back().ticks_unread;
        runs.back().inputs.push_back(std::move(in));
    }
    if (runs.empty()) {
        error = "в журнале нет начала прогона (создания окна): журнал записан без входных данных";
        return false;
    }
    return true;
}

namespace {

// The logger restarts as they went: each restart takes the next recorded outcome; one more
// than the run had (a what-if) succeeds, as the replay of a log assumes.
class RecordedLauncher final : public acquisition::ProgramLauncher {
public:
    std::deque<std::pair<bool, std::string>> outcomes;
    bool launch(const std::string&, std::string& error) override {
        if (outcomes.empty()) return true;
        auto [ok, text] = outcomes.front();
        outcomes.pop_front();
        if (!ok) error = text;
        return ok;
    }
};

class Decisions final : public journal::RecordSink {
public:
    std::vector<journal::Record> events;
    void put(const journal::Record& r) override {
        if (r.event) events.push_back(r);
    }
};

bool is_event(const journal::Input& in) {
    return in.what == "click" || in.what == "scale" || in.what == "text" || in.what == "external";
}

// One recorded event of the operator or the host, as it reached the live controller.
void apply(Controller& c, const journal::Input& in) {
    if (in.what == "click") {
        c.click(in.name);
    } else if (in.what == "scale") {
        int v = 0;
        const auto [p, ec] = std::from_chars(in.value.data(), in.value.data() + in.value.size(), v);
        if (ec == std::errc() && p == in.value.data() + in.value.size()) c.change_scale(in.name, v);
    } else if (in.what == "text") {
        c.edit_text(in.name, in.value);
    } else if (in.name == "remote_stop") {
        host::remote_stop(c, in.value);
    } else if (in.name == "final_stop") {
        c.external_event("final_stop", in.value, [&] { final_stop(c, in.value); });
    }
}

} // namespace

struct JournalReplay::Impl {
    RecordedLauncher launcher;
    Decisions decisions;
    journal::Recorder recorder{[] { return std::pair<std::int64_t, int>(0, 0); }};
    std::size_t next_event = 0;  // of the run's inputs
    std::size_t next_line = 0;
    std::int64_t previous_tick_log = 0;
    bool trailer_fed = false;
};

JournalReplay::JournalReplay(const JournalRun& run) : run_(run), impl_(std::make_unique<Impl>()) {
    for (const journal::Record& r : run.records)
        if (r.event) recorded_.push_back({run.log_ms(r.mono_ms), r.rule, r.reason});
    for (const journal::Input& in : run.inputs)
        if (in.what == "launch") impl_->launcher.outcomes.emplace_back(in.name == "ok", in.value);
    impl_->recorder.add_sink(&impl_->decisions);
    // The first line is fed at the creation, so that controller time 0 is the creation's time.
    impl_->previous_tick_log = run.log_ms(run.create_mono_ms) - 1;
}

JournalReplay::~JournalReplay() = default;

bool JournalReplay::write_settings(const std::string& path, bool& found, std::string& error) const {
    found = false;
    for (const journal::Input& in : run_.inputs) {
        if (in.what != "settings") continue;
        if (in.name.empty()) {
            if (in.value.empty()) return true;
            error = "файл настроек прогона не был прочитан при записи журнала: " + in.value;
            return false;
        }
        found = true;
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << in.value;
        f.close();
        if (!f) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    error = "в журнале нет файла настроек прогона";
    return false;
}

void JournalReplay::configure(ReplayConfig& config) {
    const journal::Input& create = run_.inputs.front();
    if (create.name.size() == 1) config.decimal_sep = create.name[0];
    if (!create.value.empty()) config.codepage = create.value;
    config.mode.clear();
    config.start = false;
    config.start_at.reset();
    config.from.reset();
    config.to.reset();
    config.log_speed = 1.0;
    config.launcher = &impl_->launcher;
    config.events = [this](Controller& c, SimClock& clock, std::int64_t until) {
        const std::vector<journal::Input>& ins = run_.inputs;
        for (std::size_t& k = impl_->next_event; k < ins.size(); ++k) {
            if (!is_event(ins[k])) continue;
            const std::int64_t at = ins[k].mono_ms - run_.create_mono_ms;
            if (at > until) break;
            run_until(c, clock, std::max(at, clock.now_ms()));
            apply(c, ins[k]);
        }
    };
}

LineSource JournalReplay::source() {
    return [this](FeedLine& line) {
        const std::vector<journal::Input>& ins = run_.inputs;
        Impl& m = *impl_;
        // Each tick's line is in the log from just after the tick before it, so that the replayed
        // tick, due when the live one was (or a little before, as the live one may run late),
        // reads it; a line the tick before read already is not written again.
        while (m.next_line < ins.size()) {
            const journal::Input& in = ins[m.next_line++];
            if (in.what != "line" && in.what != "log_error") continue;
            const std::int64_t feed_at = m.previous_tick_log + 1;
            m.previous_tick_log = run_.log_ms(in.mono_ms);
            if (in.what != "line" || in.name == "=") continue;
            line = FeedLine{feed_at, in.value + "\r\n", false};
            return true;
        }
        // The events after the last tick (the program's closing among them) still come.
        if (!m.trailer_fed && !ins.empty()) {
            m.trailer_fed = true;
            const std::int64_t last = run_.log_ms(ins.back().mono_ms);
            if (last > m.previous_tick_log) {
                line = FeedLine{last, {}, true};
                return true;
            }
        }
        return false;
    };
}

ControllerObserver* JournalReplay::observer() { return &impl_->recorder; }

void JournalReplay::attach(const Controller& c) { impl_->recorder.attach(&c); }

std::vector<JournalDecision> JournalReplay::replayed() const {
    std::vector<JournalDecision> out;
    out.reserve(impl_->decisions.events.size());
    for (const journal::Record& r : impl_->decisions.events)
        out.push_back({run_.log_origin_ms + r.mono_ms, r.rule, r.reason});
    return out;
}

std::optional<DecisionDifference> first_difference(const std::vector<JournalDecision>& a,
                                                   const std::vector<JournalDecision>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (a[i].rule != b[i].rule || a[i].reason != b[i].reason) return DecisionDifference{i, a[i], b[i]};
    if (a.size() == b.size()) return std::nullopt;
    DecisionDifference d{n, std::nullopt, std::nullopt};
    if (n < a.size()) d.recorded = a[n];
    if (n < b.size()) d.replayed = b[n];
    return d;
}

void print_journal_comparison(std::ostream& out, const std::vector<JournalDecision>& recorded,
                              const std::vector<JournalDecision>& replayed) {
    out << "Решений в журнале: " << recorded.size() << ", в прогоне: " << replayed.size() << "\n";
    const auto d = first_difference(recorded, replayed);
    if (!d) {
        std::int64_t worst = 0;
        for (std::size_t i = 0; i < recorded.size(); ++i)
            worst = std::max<std::int64_t>(worst, std::llabs(recorded[i].log_ms - replayed[i].log_ms));
        out << "Прогон повторяет журнал: все решения те же, по порядку (время расходится не больше чем на " << worst
            << " мс)\n";
        return;
    }
    out << "Первое расхождение с журналом (№" << d->index + 1 << "):\n";
    auto line = [&](const char* who, const std::optional<JournalDecision>& x) {
        out << "  " << who << ": ";
        if (x) out << format_log_time(x->log_ms) << "  " << x->rule << "  " << x->reason << "\n";
        else out << "нет\n";
    };
    line("журнал", d->recorded);
    line("прогон", d->replayed);
}

} // namespace tarnovit::replay
