#pragma once

#include <string>

namespace tarnovit {
class Controller;

void initialize(Controller& c);     // window creation: the all-low port image written once
void system_start(Controller& c);   // "Старт системы"
void operator_stop(Controller& c);  // "Стоп системы"
// The one stop: the caller has written the reason into News.Tag. `rule` and `why` (the values
// the caller compared) make its decision; without `why` it reads as News.Tag.
void system_stop(Controller& c, const char* rule = "stop", std::string why = {});

// Path panels: "Задать путь и имя лог-файла" (panel 1) and "Задать путь и имя ТемпКипера" (2).
void open_path_panel(Controller& c, int panel);

} // namespace tarnovit
