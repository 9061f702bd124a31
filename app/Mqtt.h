#pragma once
// The MQTT publisher's configuration for this run: [mqtt] of tarnovit.conf, then the --mqtt*
// options over it. A bad value the command line gave is a usage error; one that only the file
// gave is told and leaves MQTT off, so that a typo never keeps the controller from starting.

#include "app/Options.h"
#include "app/OwnConfig.h"
#include "remote/MqttConfig.h"

#include <string>
#include <vector>

namespace tarnovit::app {

struct MqttSetup {
    remote::MqttConfig cfg;              // cfg.enabled() false: no publisher
    std::vector<std::string> problems;   // for stderr
    std::string usage_error;             // non-empty: end with exit code 2
};

MqttSetup mqtt_setup(const Options& opt, const OwnConfig& own);

} // namespace tarnovit::app
