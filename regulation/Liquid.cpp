// Liquid take-off: the valve follows the control temperature, the lift steps after each wait.
#include "acquisition/Sensors.h"
#include "core/Controller.h"
#include "port/Actuators.h"
#include "regulation/Conditions.h"
#include "regulation/TakeOff.h"

namespace tarnovit::regulation {
namespace {

void liquid_regulation(Controller& c) {
    // The valve is operated at every tick, also when it is already where it should be; the lift
    // moves only when the countdown lets it.
    Because why(c, compare_text(c));
    if (temp_over(c.state(), Form::Scaled)) {
        port::otkl(c);
        if (wait_due(c)) port::lift_up(c);
    } else {
        port::vkl(c);
        if (wait_due(c)) port::lift_down(c);
    }
}

} // namespace

bool liquid_branch(Controller& c) {
    ControllerState& s = c.state();
    if (acquisition::any_read_error(s)) {
        c.set_news("Ошибка чтения температуры\r\n");
        Because why(c, read_error_text(c));
        port::otkl(c);
        return true;
    }
    if (s.stp) {
        s.News_back = rgb(250, 200, 200);
        c.set_news("Ручное управление.\r\n");
        Because why(c, "ручное управление: Закрыть клапан");
        port::otkl(c);
        return true;
    }
    if (s.Start) {
        s.News_back = rgb(200, 250, 200);
        c.set_news("Ручное управление.\r\n");
        Because why(c, "ручное управление: Открыть клапан");
        port::vkl(c);
        return true;
    }
    if (s.Auto) {
        c.set_news(acquisition::column_status_message(c));
        liquid_regulation(c);
    }
    return false;
}

} // namespace tarnovit::regulation
