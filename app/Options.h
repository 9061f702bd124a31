#pragma once
// The command line of the tarnovit program.

#include <algorithm>
#include <string>
#include <vector>

namespace tarnovit::app {

struct Options {
    std::string port1 = "ppdev";    // first driver slot
    std::string port2 = "direct";   // second driver slot
    std::string codepage = "WINDOWS-1251";  // code page of the settings file
    std::string workdir;            // empty: stay where started
    std::string trace;              // empty: no trace file
    bool start = false;             // start the system at once, as "Старт системы" does
    bool help = false;
    bool version = false;
    bool no_journal = false;        // write no run journal, whatever tarnovit.conf says
    bool chart = false;             // open the chart window at start, as "График" does
    // MQTT (remote/): empty strings leave [mqtt] of tarnovit.conf alone.
    std::string mqtt;                // mqtt://HOST[:PORT] or mqtts://HOST[:PORT]
    std::string mqtt_ca;
    std::string mqtt_user;
    std::string mqtt_password_file;  // the password itself never comes on the command line
    std::string mqtt_topic;
    bool mqtt_allow_stop = false;
    // The page for a browser: off unless an address is given here or in [http] of tarnovit.conf.
    std::string http;               // ADDRESS:PORT
    std::string http_token_file;    // the token other addresses need
    bool http_allow_stop = false;   // the page may stop the system
    bool http_url = false;          // print the page's address with its token and exit
    bool list_ports = false;        // print the outputs this machine offers and end

    // The options the command line named, as "--port1": they override tarnovit.conf.
    std::vector<std::string> given;
    bool was_given(const std::string& name) const;
};

struct ParsedOptions {
    Options options;
    std::string error;  // empty when the command line is good
};

// Options as "--name VALUE" or "--name=VALUE". Checks the form only; the driver names and the
// code page are checked by whoever builds them.
ParsedOptions parse_options(const std::vector<std::string>& args);
std::string usage();

} // namespace tarnovit::app
