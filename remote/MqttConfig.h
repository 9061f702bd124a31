#pragma once
// What the MQTT publisher needs to know: the broker, the account, the topics, whether a remote
// stop is allowed. Filled from [mqtt] in tarnovit.conf, then from the command line; the password
// itself only ever comes from a file that nobody else may read.

#include <string>
#include <string_view>
#include <vector>

namespace tarnovit::settings {
class TarnovitConf;
}

namespace tarnovit::remote {

struct BrokerAddress {
    bool tls = false;
    std::string host;
    int port = 0;
};

struct MqttConfig {
    std::string url;            // mqtt://HOST[:PORT] or mqtts://HOST[:PORT]; empty: MQTT off
    std::string ca_file;        // mqtts only; empty: the system's CA store
    std::string user;           // empty: no login
    std::string password_file;  // read at every connection attempt
    std::string topic;          // base topic; empty: tarnovit/<host name>
    bool allow_stop = false;    // BASE/cmd/stop runs the operator stop
    bool discovery = true;      // Home Assistant discovery messages
    std::string discovery_prefix = "homeassistant";
    int refresh_s = 60;         // everything is published again at least this often
    std::string page_url;       // the page's address for Home Assistant (filled by the app); empty: no page

    bool enabled() const { return !url.empty(); }
};

// "mqtt://host", "mqtts://[::1]:8883". False with an operator text in `error`.
bool parse_broker_url(const std::string& url, BrokerAddress& out, std::string& error);

// A topic we publish under: UTF-8, not empty, not beginning with '$', no wildcard, no empty
// level, no control character, at most 200 bytes.
bool valid_base_topic(const std::string& topic, std::string& error);

bool is_valid_utf8(std::string_view text);

// tarnovit/<host name>, the host name's '/', '+', '#' and blanks replaced by '_'.
std::string default_base_topic();

// Reads [mqtt] from tarnovit.conf into `cfg`; problems are appended as operator texts and the
// key keeps its value. A `password` key is refused: passwords live in password_file only.
void read_mqtt_section(const settings::TarnovitConf& conf, MqttConfig& cfg, std::vector<std::string>& errors);

// Checks what can be checked before the first connection (URL, topic, CA file, password file).
bool validate(const MqttConfig& cfg, std::string& error);

// The password: the file's first line without its line end. Refused, as ssh refuses a private
// key, when the file is not a regular file, is readable or writable by group or others, or
// belongs to another user (root aside).
bool read_password_file(const std::string& path, std::string& password, std::string& error);

} // namespace tarnovit::remote
