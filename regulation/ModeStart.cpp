#include "regulation/ModeStart.h"

#include "acquisition/Sensors.h"
#include "core/Controller.h"
#include "port/Actuators.h"
#include "regulation/Conditions.h"

namespace tarnovit::regulation {

bool mode_start(Controller& c, const ModeStart& mode) {
    ControllerState& s = c.state();
    if (acquisition::any_read_error(s)) {
        c.set_news("Ошибка чтения температуры\r\n");
        Because why(c, read_error_text(c));
        port::valve(c, mode.open_on_read_error);
        if (mode.read_error_news) c.set_news(mode.read_error_news);
        if (mode.stop) mode.stop(c);
        return true;
    }
    if (mode.before_manual) mode.before_manual(c);
    if (!s.stp && !s.Start) return false;
    const bool open = !s.stp;
    s.News_back = open ? rgb(200, 250, 200) : rgb(250, 200, 200);
    c.set_news(open ? mode.open_news : mode.closed_news);
    Because why(c, open ? "ручное управление: Открыть клапан" : "ручное управление: Закрыть клапан");
    port::valve(c, open);
    if (mode.stop) mode.stop(c);
    return true;
}

} // namespace tarnovit::regulation
