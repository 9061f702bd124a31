// The reading checks on any settings and any log lines: the [readings] section never yields a
// setting the checks cannot use, and what the checks find holds for the readings they were given.
//
// Input: the [readings] section's body, a NUL byte, then log lines (ended by CR); the first byte
// of each line chooses the active rows and how far the clock moves.
#include "acquisition/LogReader.h"
#include "acquisition/Plausibility.h"
#include "core/Numbers.h"
#include "settings/TarnovitConf.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace tarnovit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = in.find('\0');
    const std::string_view conf_text = in.substr(0, nul);
    std::string_view log = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);

    std::vector<settings::ConfError> parse_errors;
    const auto conf = settings::TarnovitConf::parse("[readings]\n" + std::string(conf_text), parse_errors);
    std::vector<std::string> errors;
    const acquisition::PlausibilityConfig cfg = acquisition::readings_config(conf, errors);
    if (!(cfg.min < cfg.max) || !(cfg.jump >= 0) || !(cfg.stuck_minutes >= 0)) std::abort();

    acquisition::ReadingChecks checks;
    std::array<bool, 5> told{};  // stuck told and the text unchanged since
    std::array<std::string, 5> last_text;
    std::int64_t now = 0;
    while (!log.empty()) {
        const std::size_t cr = log.find('\r');
        const std::string_view line = log.substr(0, cr);
        log = cr == std::string_view::npos ? std::string_view() : log.substr(cr + 1);
        const unsigned pick = line.empty() ? 0xF : static_cast<unsigned char>(line[0]);
        now += static_cast<std::int64_t>(pick) * 7919;

        acquisition::Rows rows;
        for (int r = 1; r <= 4; ++r) {
            rows[r].active = (pick >> (r - 1)) & 1;
            rows[r].text = acquisition::sensor_column(line, r);
            rows[r].value = acquisition::reading_value(rows[r].text, cfg);
            if (std::isnan(rows[r].value)) std::abort();
            if (rows[r].text.find(',') == std::string::npos &&
                rows[r].value != numbers::parse_prefix(rows[r].text))
                std::abort();
        }
        const acquisition::Findings found = checks.check(cfg, rows, now);
        for (int r = 1; r <= 4; ++r) {
            const auto& f = found[r];
            if (!rows[r].active || !cfg.enabled) {
                if (f.out_of_range || f.jump || f.stuck) std::abort();
                told[r] = false;
                continue;
            }
            if (f.out_of_range != acquisition::out_of_range(rows[r].value, cfg)) std::abort();
            if (f.jump && (f.out_of_range || !(std::fabs(rows[r].value - f.jump_from) > cfg.jump))) std::abort();
            if (rows[r].text != last_text[r]) told[r] = false;
            if (f.stuck && told[r]) std::abort();  // told once while it stands
            if (f.stuck) told[r] = true;
            last_text[r] = rows[r].text;
        }
    }
    return 0;
}
