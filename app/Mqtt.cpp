#include "app/Mqtt.h"

namespace tarnovit::app {

MqttSetup mqtt_setup(const Options& opt, const OwnConfig& own) {
    MqttSetup out;
    remote::MqttConfig& cfg = out.cfg;
    remote::read_mqtt_section(own.conf, cfg, out.problems);
    bool from_command_line = false;
    for (auto [value, target] : {std::pair{&opt.mqtt, &cfg.url}, std::pair{&opt.mqtt_ca, &cfg.ca_file},
                                 std::pair{&opt.mqtt_user, &cfg.user},
                                 std::pair{&opt.mqtt_password_file, &cfg.password_file},
                                 std::pair{&opt.mqtt_topic, &cfg.topic}}) {
        if (value->empty()) continue;
        *target = *value;
        from_command_line = true;
    }
    if (opt.mqtt_allow_stop) {
        cfg.allow_stop = true;
        from_command_line = true;
    }
    if (!cfg.enabled()) {
        if (from_command_line) out.usage_error = "параметры --mqtt-* заданы без адреса брокера (--mqtt или [mqtt] url)";
        return out;
    }
    std::string error;
    if (remote::validate(cfg, error)) return out;
    if (from_command_line) {
        out.usage_error = "MQTT: " + error;
    } else {
        out.problems.push_back("tarnovit.conf: [mqtt]: " + error + "; MQTT выключен");
        cfg.url.clear();
    }
    return out;
}

} // namespace tarnovit::app
