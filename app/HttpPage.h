#pragma once
// The page for a browser as the command line and [http] of tarnovit.conf ask for it:
//
//   [http]
//   listen = 127.0.0.1:8080     off without it (or --http)
//   token_file = FILE           the token for other addresses (--http-token-file)
//   allow_stop = false          the page may stop the system (--http-allow-stop)
//
// The command line overrides the file. A token is needed on any address but 127.x and ::1, and
// on every address once a token file is named; without one named, tarnovit-http.token in the
// working directory (beside tarnovit.conf) is made at the first start, mode 0600.

#include "app/Options.h"
#include "settings/TarnovitConf.h"
#include "web/WebServer.h"

#include <memory>
#include <string>
#include <vector>

namespace tarnovit::app {

constexpr const char* kDefaultTokenFile = "tarnovit-http.token";

struct HttpPage {
    bool enabled = false;
    web::WebServerConfig server;
    std::string token_file;
};

// False with `error` for a command line that names a bad address; problems of the file (a bad
// address, an unknown key, a token that cannot be read) go to `problems` and leave the page off.
// A token file is read (or made) only when the address needs it.
bool http_page(const Options& opt, const settings::TarnovitConf& conf, HttpPage& page, std::string& error,
               std::vector<std::string>& problems);

// The page's server, started, when the page is on; nullptr when it is off or cannot start (told
// on stderr: the controller runs without it). Tells the address, never the token, on stderr.
std::unique_ptr<web::WebServer> start_http_page(const HttpPage& page, host::RemoteStop* stop,
                                                web::JournalCsv journal = {}, web::MetricsText metrics = {});

} // namespace tarnovit::app
