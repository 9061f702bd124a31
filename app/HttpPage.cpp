/*
 * Works out from the command line and the configuration whether the browser page runs and with
 * what access, then starts its server. http_page fills an HttpPage and must run first, since
 * start_http_page acts on its enabled flag and server settings. A server that fails to start costs
 * only the page.
 */
#include "app/HttpPage.h"

#include <cstdio>

namespace tarnovit::app {

bool http_page(const Options& opt, const settings::TarnovitConf& conf, HttpPage& page, std::string& error,
               std::vector<std::string>& problems) {
    page = HttpPage{};
    error.clear();
    // Done before the address is looked at, so unknown keys are reported even when the page stays
    // off.
    for (const auto& [key, value] : conf.values()) {
        if (key.rfind("http.", 0) == 0 && key != "http.listen" && key != "http.token_file" && key != "http.allow_stop")
            problems.push_back("tarnovit.conf: неизвестный ключ " + key +
                               " (в [http] есть listen, token_file и allow_stop)");
    }
    const bool listen_given = opt.was_given("--http");
    // An empty --http still counts as given, so it switches off a page that http.listen asks for.
    const std::string listen = listen_given ? opt.http : conf.get_or("http.listen", "");
    if (listen.empty()) return true;
    std::string why;
    if (!web::parse_listen_address(listen, page.server.listen, why)) {
        if (listen_given) {
            error = why;
            return false;
        }
        problems.push_back("tarnovit.conf: " + why + "; страница выключена");
        return true;
    }
    std::vector<std::string> bad;
    // The option can only grant the stop; with it the file's value is not read at all.
    page.server.access.allow_stop =
        opt.http_allow_stop || conf.get_bool("http.allow_stop", false, bad);
    for (const std::string& b : bad) problems.push_back("tarnovit.conf: " + b);

    const std::string named = opt.was_given("--http-token-file") ? opt.http_token_file
                                                                 : conf.get_or("http.token_file", "");
    page.token_file = named.empty() ? kDefaultTokenFile : named;
    page.server.access.token_required = !named.empty() || !web::is_loopback(page.server.listen);
    if (page.server.access.token_required &&
        !web::load_token(page.token_file, named.empty(), page.server.access.token, why)) {
        problems.push_back(why + "; страница выключена");
        return true;
    }
    // Set last, so that each earlier return leaves the page off whatever page.server already
    // holds.
    page.enabled = true;
    return true;
}

std::unique_ptr<web::WebServer> start_http_page(const HttpPage& page, host::RemoteStop* stop,
                                                web::JournalCsv journal, web::MetricsText metrics) {
    if (!page.enabled) return nullptr;
    auto server = std::make_unique<web::WebServer>(page.server, stop, std::move(journal), std::move(metrics));
    std::string error;
    if (!server->start(error)) {
        std::fputs(("tarnovit: " + error + "; программа работает без страницы\n").c_str(), stderr);
        return nullptr;
    }
    for (const std::string& url : web::page_urls(page.server.listen, server->port(), ""))
        std::fputs(("tarnovit: страница для браузера: " + url + "\n").c_str(), stderr);
    return server;
}

} // namespace tarnovit::app
