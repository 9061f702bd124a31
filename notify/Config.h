#pragma once
// [alarm] and [notify] of tarnovit.conf:
//
//   [alarm]
//   sound = true              # the window's alarm sound
//   volume = 80               # 0..100 %
//   file = /path/alarm.wav    # empty: the sound installed with the program
//   tank_margin = 2           # degrees below the tank's limit; absent: off
//   [notify]
//   desktop = true            # freedesktop notifications on the session bus
//   webhook_file = FILE       # its first line: the address of an HTTP POST per event; it holds
//                             # secrets, so it is a file readable by its owner only (chmod 600),
//                             # never logged or shown; an inline `webhook` is refused
//   webhook_body = {...}      # template: {kind} {level} {text} {values} {time}, JSON-escaped
//   webhook_type = application/json
//   ca_file = /path/ca.pem    # extra CA for a self-hosted server; TLS is always checked
//   command = /path/program   # run per event with TARNOVIT_EVENT_* in its environment
//   timeout = 10              # seconds, for the web hook and the command
//   repeat_seconds = 60       # one event kind at most once in so many seconds

#include "notify/EventDetector.h"
#include "settings/TarnovitConf.h"

#include <string>
#include <vector>

namespace tarnovit::notify {

struct SoundConfig {
    bool enabled = true;
    int volume = 80;
    std::string file;  // empty: the installed one
};

struct PushConfig {
    bool desktop = true;
    std::string webhook;
    std::string body = "{\"kind\":\"{kind}\",\"level\":\"{level}\",\"text\":\"{text}\",\"values\":\"{values}\",\"time\":\"{time}\"}";
    std::string content_type = "application/json";
    std::string ca_file;
    std::string command;
    int timeout_s = 10;
    int repeat_s = 60;
};

struct AlarmConfig {
    DetectorOptions detector;
    SoundConfig sound;
    PushConfig push;
};

// Every wrong value is taken at its default and told in `problems`, as the other sections are.
AlarmConfig alarm_config(const settings::TarnovitConf& conf, std::vector<std::string>& problems);

} // namespace tarnovit::notify
