#pragma once

#include <string>
// The settings file "zuduzad.log": load, save, defaults and the take-over of an outside edit.

namespace tarnovit {
class Controller;
}

namespace tarnovit::settings {

void settings_load(Controller& c);      // the Load event of the window
void settings_save(Controller& c);      // OK, OK2 and every change that saves
// Phase 3 of the tick; never throws. Returns what the operator should be told about a file that
// cannot be taken over (empty: nothing), which the tick shows when it ends, since the later
// phases replace the news text.
std::string settings_reread(Controller& c);
void defaults_command(Controller& c);   // Def_button "По умолчанию"
void apply_parameters(Controller& c);   // OK_set "Применить" of the parameters

} // namespace tarnovit::settings
