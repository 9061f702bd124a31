// [alarm] and [notify] of tarnovit.conf, and the web hook's body rendered from the template they
// give: any bytes read without a crash, every setting lands in its range, and an event's text put
// into a JSON string of the template stays inside that string (no quote or control character
// gets through unescaped).
#include "notify/Config.h"
#include "notify/Render.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnovit;
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = in.find('\0');
    std::vector<settings::ConfError> errors;
    const settings::TarnovitConf conf = settings::TarnovitConf::parse(in.substr(0, cut), errors);
    std::vector<std::string> problems;
    const notify::AlarmConfig cfg = notify::alarm_config(conf, problems);
    if (cfg.sound.volume < 0 || cfg.sound.volume > 100 || cfg.push.timeout_s < 1 || cfg.push.repeat_s < 0) std::abort();
    if (cfg.detector.tank_margin && !(*cfg.detector.tank_margin >= 0 && *cfg.detector.tank_margin <= 100)) std::abort();
    notify::Event e;
    e.kind = "stop_tank";
    e.text = cut == std::string_view::npos ? std::string(in) : std::string(in.substr(cut + 1));
    e.values = {{"бак", e.text}};
    (void)notify::render_body(cfg.push.body, e);
    const std::string body = notify::render_body("\"{text}\"", e);
    for (std::size_t i = 1; i + 1 < body.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(body[i]);
        if (c < 0x20) std::abort();
        if (c == '\\') ++i;  // an escape and the character it escapes
        else if (c == '"') std::abort();
    }
    return 0;
}
