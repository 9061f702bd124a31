// Answers of the page's routes: access by token or loopback, read-only methods, the stop, the
// state as JSON.

#include "web/Routes.h"
#include "core/Timer.h"
#include "web/Sha256.h"
#include "web/StateJson.h"

#include <gtest/gtest.h>

#include <memory>

namespace tarnovit::web {
namespace {

// The origin is recorded before busy is looked at, so origins counts the calls made, including
// those answered with false.
struct RecordingStop : host::RemoteStop {
    std::vector<std::string> origins;
    bool request_stop(const std::string& origin) override {
        origins.push_back(origin);
        return !busy;
    }
    bool busy = false;
};

// A running system with a fixed wall time, which JournalFromATime uses to work out the default
// span.
host::SnapshotPtr snapshot() {
    auto s = std::make_shared<host::Snapshot>();
    s->seq = 7;
    s->wall_ms = 1700000000000;
    s->state.timer[Timer::Tick].enabled = true;  // running
    s->state.T[1] = "78.6";
    s->state.T2[1] = "78,4";
    s->state.Klapan_status = "0";
    return s;
}

// Path and query are split here by hand and not by set_target, so escapes stay undecoded and no
// target is refused. The default Host is a loopback one, which passes without a token.
HttpRequest request(const std::string& method, const std::string& target,
                    std::vector<std::pair<std::string, std::string>> headers = {{"host", "127.0.0.1:8080"}}) {
    HttpRequest r;
    r.method = method;
    r.target = target;
    const std::size_t q = target.find('?');
    // Without a question mark q is npos, and substr then takes the whole target as the path.
    r.path = target.substr(0, q);
    if (q != std::string::npos) r.query = target.substr(q + 1);
    r.headers = std::move(headers);
    return r;
}

// Names are compared with exact case and the first match wins. An absent header gives an empty
// string, so a check that some text is not in it would also pass when the header is missing.
std::string header(const Response& r, const std::string& name) {
    for (const auto& [k, v] : r.headers)
        if (k == name) return v;
    return "";
}

class RoutesTest : public ::testing::Test {
protected:
    // The context is built anew for each call from the fixture's fields, so a test changes access,
    // snap or stop between calls and the next answer follows. No journal is set, so a test of the
    // journal has to call route() itself.
    Response get(const HttpRequest& req) {
        RouteContext ctx;
        ctx.access = &access;
        ctx.snapshot = snap;
        ctx.stop = &stop;
        return route(req, ctx);
    }
    AccessPolicy access;
    RecordingStop stop;
    host::SnapshotPtr snap = snapshot();
};

TEST_F(RoutesTest, LoopbackAnswersWithoutToken) {
    // /journal.csv is 404 because get() gives the context no journal. POST /stop has the right
    // method and fails only because stopping is not allowed by default, hence 403 and not 405.
    struct Row { const char* method; const char* target; int status; };
    for (const Row& row : {Row{"GET", "/", 200}, Row{"HEAD", "/", 200}, Row{"GET", "/state.json", 200},
                           Row{"GET", "/events", 200}, Row{"GET", "/nothing", 404}, Row{"GET", "/journal.csv", 404},
                           Row{"PUT", "/", 405}, Row{"DELETE", "/state.json", 405}, Row{"POST", "/", 405},
                           Row{"GET", "/stop", 405}, Row{"POST", "/stop", 403}}) {
        const Response r = get(request(row.method, row.target));
        EXPECT_EQ(r.status, row.status) << row.method << " " << row.target;
    }
    EXPECT_TRUE(stop.origins.empty());
    EXPECT_EQ(header(get(request("PUT", "/")), "Allow"), "GET, HEAD");
    EXPECT_EQ(header(get(request("GET", "/stop")), "Allow"), "POST");
    EXPECT_TRUE(get(request("HEAD", "/")).head_only);
    // The route only marks the answer as a stream or as headers alone; the flags are what a caller
    // has to act on.
    EXPECT_TRUE(get(request("GET", "/events")).event_stream);
}

TEST_F(RoutesTest, WithoutTokenOnlyNamesOfThisMachine) {
    // A DNS name that points a browser at 127.0.0.1 is not this machine's name.
    for (const char* host : {"127.0.0.1:8080", "localhost:8080", "LocalHost", "[::1]:8080", "127.0.0.2", "127.255.0.9:1"})
        EXPECT_EQ(get(request("GET", "/state.json", {{"host", host}})).status, 200) << host;
    // Comparing only the start of the name would admit 127.evil.example, localhost.evil.example
    // and [::1].evil.example. An IPv4 host needs all four numbers, so 127.1 is refused, and a
    // colon after the name must be followed by a port made of digits.
    for (const char* host : {"evil.example:8080", "192.0.2.1:8080", "", "127.evil.example:8080", "127.0.0.1.nip.io",
                             "127.0.0.1.nip.io:8080", "127.1:8080", "localhost.", "localhost.evil.example",
                             "[::1].evil.example", "127.0.0.1:80x", "127.0.0.1:", "[::2]:8080", "[::ffff:127.0.0.1]"})
        EXPECT_EQ(get(request("GET", "/state.json", {{"host", host}})).status, 403) << host;
    // Two Host headers: one check could read the first and another the second.
    EXPECT_EQ(get(request("GET", "/state.json", {{"host", "127.0.0.1"}, {"host", "evil.example"}})).status, 400);
    // With the stop allowed, the 403 below can only come from the host name.
    access.allow_stop = true;
    EXPECT_EQ(get(request("POST", "/stop", {{"host", "127.evil.example"}})).status, 403);
    EXPECT_TRUE(stop.origins.empty());
}

TEST_F(RoutesTest, TokenByHeaderCookieOrQuery) {
    access.token_required = true;
    access.token = "0123456789abcdef0123456789abcdef";
    const std::string host = "192.0.2.2:8080";
    EXPECT_EQ(get(request("GET", "/", {{"host", host}})).status, 401);
    EXPECT_EQ(get(request("GET", "/state.json", {{"host", host}})).status, 401);
    EXPECT_EQ(get(request("POST", "/stop", {{"host", host}})).status, 401);
    // A method the page does not support still gets 401 and not 405: access is decided before the
    // method.
    EXPECT_EQ(get(request("PUT", "/", {{"host", host}})).status, 401);
    EXPECT_EQ(get(request("GET", "/state.json", {{"host", host}, {"authorization", "Bearer wrong"}})).status, 401);
    // The right token with one character more must fail, so comparing only as many characters as
    // the token has would not do.
    EXPECT_EQ(get(request("GET", "/state.json", {{"host", host}, {"authorization", "Bearer " + access.token + "x"}})).status, 401);
    EXPECT_EQ(get(request("GET", "/state.json", {{"host", host}, {"authorization", "Bearer " + access.token}})).status, 200);
    // The scheme's name in any case (RFC 9110 11.1).
    for (const char* scheme : {"bearer ", "BEARER ", "BeArEr  "})
        EXPECT_EQ(get(request("GET", "/state.json", {{"host", host}, {"authorization", scheme + access.token}})).status, 200)
            << scheme;
    // Without a space after the scheme there is no token to read, even though the characters of
    // the right one follow.
    EXPECT_EQ(get(request("GET", "/state.json", {{"host", host}, {"authorization", "Bearer" + access.token}})).status, 401);
    // With a token any Host: phones reach the page by the machine's name.
    EXPECT_EQ(get(request("GET", "/state.json", {{"host", "column.local:8080"}, {"authorization", "Bearer " + access.token}})).status, 200);
    // A browser's EventSource cannot set an Authorization header, so the event stream depends on
    // the cookie.
    EXPECT_EQ(get(request("GET", "/events", {{"host", host}, {"cookie", "tarnovit_token=" + access.token}})).status, 200);
    EXPECT_EQ(get(request("GET", "/?token=wrong", {{"host", host}})).status, 401);
    // The right token in the address sets the cookie and leaves the address bar without it.
    const Response r = get(request("GET", "/?token=" + access.token, {{"host", host}}));
    EXPECT_EQ(r.status, 303);
    // The redirect goes to the bare path; keeping the query would put the token back in the
    // address and redirect again.
    EXPECT_EQ(header(r, "Location"), "/");
    const std::string cookie = header(r, "Set-Cookie");
    // rfind with position 0 tests only the start of the header. The semicolon in the expected text
    // makes sure the cookie's value ends right after the token.
    EXPECT_EQ(cookie.rfind("tarnovit_token=" + access.token + ";", 0), 0u) << cookie;
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    // SameSite=Strict keeps the browser from sending the cookie with requests that other sites
    // start, and HttpOnly keeps page scripts from reading it.
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    // The token is never part of an answer's body.
    EXPECT_EQ(get(request("GET", "/state.json", {{"host", host}, {"authorization", "Bearer " + access.token}}))
                  .body.find(access.token), std::string::npos);
}

TEST_F(RoutesTest, StopOnlyWhenAllowedAndFromOurOwnPage) {
    // Stopping is off until access.allow_stop is set, and a refused request must not reach
    // request_stop at all.
    EXPECT_EQ(get(request("POST", "/stop")).status, 403);
    EXPECT_TRUE(stop.origins.empty());
    access.allow_stop = true;
    // A page elsewhere that makes the operator's browser post here.
    EXPECT_EQ(get(request("POST", "/stop", {{"host", "127.0.0.1:8080"}, {"origin", "http://evil.example"}})).status, 403);
    EXPECT_TRUE(stop.origins.empty());
    // The origin has to name the same host and port as the Host header. The next request has no
    // Origin, as from a client that is not a browser, and is accepted too.
    EXPECT_EQ(get(request("POST", "/stop", {{"host", "127.0.0.1:8080"}, {"origin", "http://127.0.0.1:8080"}})).status, 202);
    EXPECT_EQ(get(request("POST", "/stop")).status, 202);
    // The recorded origin is the route's own constant, not the Origin header the client sent.
    EXPECT_EQ(stop.origins, (std::vector<std::string>{kStopOrigin, kStopOrigin}));
    // A stop that already waits, or a stopped system: told so, and no second stop queued.
    stop.busy = true;
    // Here request_stop is called and returns false, which the route turns into 200 with its own
    // text instead of 202.
    Response r = get(request("POST", "/stop"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"stop\":\"already requested\"}\n");
    stop.busy = false;
    // The change is made on a copy that then replaces snap; the snapshot already handed out stays
    // as it was.
    auto stopped = std::make_shared<host::Snapshot>(*snap);
    stopped->state.timer[Timer::Tick].enabled = false;
    snap = stopped;
    r = get(request("POST", "/stop"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"stop\":\"already stopped\"}\n");
    // Two accepted calls and the busy one make three. The request to the stopped system was
    // answered from the snapshot, without calling request_stop.
    EXPECT_EQ(stop.origins.size(), 3u);
}

TEST(Sha256, KnownDigests) {
    // FIPS 180-4's examples, and a message whose padding takes a second block.
    auto b64 = [](std::string_view text) {
        const auto d = sha256(text);
        // The digest's raw 32 bytes are encoded, not its hex text; this is the form a
        // Content-Security-Policy hash takes.
        return base64(d.data(), d.size());
    };
    EXPECT_EQ(b64(""), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
    EXPECT_EQ(b64("abc"), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
    // The message has 56 bytes. With the 0x80 byte and the 8 length bytes that makes 65, one more
    // than a 64-byte block holds.
    EXPECT_EQ(b64("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "JI1qYdIGOLjlwCaTDD5gOaM85Flk/yFn9uzt1BnbBsE=");
}

TEST_F(RoutesTest, InlineCodeOnlyByItsHash) {
    // The script carries STOP_ALLOWED, so its bytes and its hash differ between the two settings.
    // A hash worked out for one of them would make the browser block the script under the other.
    for (bool allow : {false, true}) {
        access.allow_stop = allow;
        const Response r = get(request("GET", "/"));
        const std::string csp = header(r, "Content-Security-Policy");
        EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos) << csp;
        // The 8 is the length of the opening tag. The browser hashes exactly the bytes between the
        // tags, so a single changed space inside them needs a new hash.
        const std::size_t a = r.body.find("<script>") + 8, b = r.body.find("</script>");
        const auto d = sha256(std::string_view(r.body).substr(a, b - a));
        // This also fails when the policy header is missing, which the unsafe-inline check above
        // would let pass.
        EXPECT_NE(csp.find("'sha256-" + base64(d.data(), d.size()) + "'"), std::string::npos) << allow;
    }
}

TEST_F(RoutesTest, PageComesWholeFromTheProgram) {
    const Response r = get(request("GET", "/"));
    EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
    // No CDN, no font or script from elsewhere: the only URL is the SVG name space.
    std::string rest = r.body;
    // Each place where "http" occurs is looked at, but only those followed by a scheme's "://"
    // count as URLs. The 26 characters cut out are the full length of the one address allowed.
    for (std::size_t at = rest.find("http"); at != std::string::npos; at = rest.find("http", at + 1)) {
        const std::string from = rest.substr(at, 26);
        if (from.rfind("http://", 0) == 0 || from.rfind("https://", 0) == 0) {
            EXPECT_EQ(from, "http://www.w3.org/2000/svg");
        }
    }
    // r was made while the stop was off and keeps that text, so the other value needs a new
    // request after allow_stop changes.
    EXPECT_NE(r.body.find("const STOP_ALLOWED = \"0\""), std::string::npos);
    access.allow_stop = true;
    EXPECT_NE(get(request("GET", "/")).body.find("const STOP_ALLOWED = \"1\""), std::string::npos);
    EXPECT_NE(header(r, "Content-Security-Policy").find("default-src 'none'"), std::string::npos);
}

TEST_F(RoutesTest, BeforeTheFirstSnapshot) {
    snap = nullptr;
    EXPECT_EQ(get(request("GET", "/state.json")).status, 503);
    EXPECT_EQ(get(request("GET", "/events")).status, 503);
    // The page itself needs no snapshot and loads even now; only the routes that carry state
    // answer 503.
    EXPECT_EQ(get(request("GET", "/")).status, 200);
}

TEST_F(RoutesTest, JournalFromATime) {
    JournalQuery asked;
    // Stands in for the journal reader: it keeps the query so the test can see how the route
    // parsed the address, and writes no real records.
    JournalCsv journal = [&](const JournalQuery& q, std::string& csv, std::string&) {
        asked = q;
        csv = "time\n";
        return true;
    };
    RouteContext ctx;
    // The context holds plain pointers, so access and journal have to outlive the calls to
    // route().
    ctx.access = &access;
    ctx.journal = &journal;
    ctx.snapshot = snap;
    EXPECT_EQ(route(request("GET", "/journal.csv?from=1500&points=300"), ctx).status, 200);
    EXPECT_EQ(asked.from_ms, 1500);
    EXPECT_EQ(asked.points, 300u);
    // Both parameters must be whole numbers that are not negative; anything else is refused with
    // 400 and not read as 0.
    for (const char* bad : {"/journal.csv?from=abc", "/journal.csv?from=-1", "/journal.csv?points=1.5"})
        EXPECT_EQ(route(request("GET", bad), ctx).status, 400) << bad;
    // Without `from`: the day before the latest state.
    EXPECT_EQ(route(request("GET", "/journal.csv"), ctx).content_type, "text/csv; charset=utf-8");
    // The span counts back from the snapshot's wall time, not from the clock: 1700000000000 -
    // 86400000 = 1699913600000. That keeps the result the same on every run.
    EXPECT_EQ(asked.from_ms, snap->wall_ms - 86400000);
    EXPECT_EQ(asked.points, 0u);
}

TEST(StateJson, RowsAndStatesAsTheWindowShowsThem) {
    host::Snapshot snap;
    ControllerState& s = snap.state;
    // Index 0 belongs to no row; the rows are numbered 1 to 4.
    s.readings.has_reading = {false, true, true, true, true};  // every row has read the log
    s.T[1] = "78.6";
    s.T[4] = "25.5";
    // Colours come out as hex in red, green, blue order: 255, 200, 200 gives #ffc8c8, and 100, 0,
    // 0 below gives #640000.
    s.T_back[1] = rgb(255, 200, 200);
    s.T_fore[1] = rgb(100, 0, 0);
    // The threshold text of row 4 is taken from T2[5], not T2[4]: the cooling row below expects
    // "45".
    s.T2[5] = "45";
    s.Klapan_status = "1";
    s.roles[static_cast<int>(OutputRole::CoilCooling)][3] = true;
    s.pin[2] = "1";
    s.timer[Timer::Tick].enabled = true;
    s.par = true;
    s.liquid = false;
    // The byte is written as eight binary digits with the highest bit first, so 4 becomes
    // 00000100.
    snap.port_byte = 4;
    // A port_via of 1 means the first driver took the byte, which gives delivered true and that
    // driver's name as the text. With 0 the next test gets delivered false and the failure text.
    snap.port_via = 1;
    snap.last_decision = Decision{"valve_open", "насадка 78.6 > порог 78.4", 12};
    // The checks search for exact pieces of the text, so the order of the keys and the form of the
    // numbers matter: a key moved or added inside a row breaks them.
    const std::string j = state_json(snap);
    // The threshold the controller compares (V(1) 880), the stored display text beside it.
    EXPECT_NE(j.find("{\"name\":\"Дефлегм\",\"reading\":\"78.6\",\"value\":78.6,\"threshold\":\"88\","
                     "\"threshold_text\":\"55\",\"active\":true,\"unread\":false,\"failed\":false,\"state\":\"ok\","
                     "\"failure\":\"\",\"caused_stop\":false,\"sensor\":1,\"back\":\"#ffc8c8\",\"fore\":\"#640000\"}"),
              std::string::npos) << j;
    EXPECT_NE(j.find("{\"name\":\"охлаждение\",\"reading\":\"25.5\",\"value\":25.5,\"threshold\":\"88\","
                     "\"threshold_text\":\"45\",\"active\":true"),
              std::string::npos) << j;
    EXPECT_NE(j.find("\"running\":true,\"mode\":\"vapour\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"valve\":\"open\""), std::string::npos);
    EXPECT_NE(j.find("\"lift\":\"stopped\""), std::string::npos);
    EXPECT_NE(j.find("\"cooling\":true,\"cooling_bound\":true"), std::string::npos);
    EXPECT_NE(j.find("\"delivered\":true,\"pins\":\"00000100\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"text\":\"первый драйвер\""), std::string::npos) << j;
    // No stop has been recorded in this snapshot, so the headline is the last decision.
    EXPECT_NE(j.find("\"decision\":{\"rule\":\"valve_open\",\"reason\":\"насадка 78.6 > порог 78.4\",\"t_ms\":12}"),
              std::string::npos);
}

TEST(StateJson, NoReadingBeforeTheFirstAndTheStopStaysTheHeadline) {
    host::Snapshot snap;
    ControllerState& s = snap.state;
    s.stp = true;
    s.kub[3] = true;
    s.control("T(3)").enabled = true;
    s.control("T(4)").enabled = false;  // no condenser sensor
    snap.port_via = 0;
    snap.port_failure = "первый драйвер (virtual:/x/port): нет доступа";
    // Before the first reading no row shows the displays' design-time 55.
    std::string j = state_json(snap);
    EXPECT_NE(j.find("{\"name\":\"Бак\",\"reading\":\"\",\"value\":null"), std::string::npos) << j;
    EXPECT_NE(j.find("\"valve_control\":\"manual_closed\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"delivered\":false"), std::string::npos) << j;
    EXPECT_NE(j.find("\"text\":\"не передано: первый драйвер (virtual:/x/port): нет доступа\""), std::string::npos) << j;
    // No reading time exists yet, so the age is null and not a number counted from zero.
    EXPECT_NE(j.find("\"data_age_ms\":null"), std::string::npos) << j;

    // After a stop on the tank the stop heads the page, and the tank row is marked, whatever the
    // controller decided after it.
    s.readings.has_reading = {false, true, true, true, false};
    s.T[3] = "90.4";
    // A dead sensor: its text is shown, marked, and is no value.
    s.T[1] = "-127";
    // "-127" would parse as a number, so the text alone does not show the fault; the failed flag
    // is what turns the value into null while the reading is still shown.
    s.readings.failed[1] = true;
    s.readings.failure[1] = "-127 (допустимо от -55 до 125)";
    snap.last_stop = Decision{"stop_tank", "бак 90.4 > 90: система остановлена", 40};
    // Decided after the stop (41 against 40), yet "decision" must still give stop_tank.
    snap.last_decision = Decision{"pulse_end", "рабочий импульс окончен", 41};
    // The age is the difference of the two monotonic times: 50000 - 20000 = 30000 ms.
    snap.mono_ms = 50000;
    snap.data_mono_ms = 20000;
    j = state_json(snap);
    EXPECT_NE(j.find("\"decision\":{\"rule\":\"stop_tank\""), std::string::npos) << j;
    // The rule stop_tank leads to row 3, the row of T[3], and the same row carries caused_stop in
    // the check below.
    EXPECT_NE(j.find("\"last_stop\":{\"rule\":\"stop_tank\",\"reason\":\"бак 90.4 > 90: система остановлена\","
                     "\"t_ms\":40,\"row\":3}"),
              std::string::npos) << j;
    EXPECT_NE(j.find("{\"name\":\"Бак\",\"reading\":\"90.4\",\"value\":90.4,\"threshold\":\"88\",\"threshold_text\":"
                     "\"55\",\"active\":true,\"unread\":false,\"failed\":false,\"state\":\"ok\",\"failure\":\"\",\"caused_stop\":true"),
              std::string::npos) << j;
    EXPECT_NE(j.find("{\"name\":\"Дефлегм\",\"reading\":\"-127\",\"value\":null,\"threshold\":\"88\",\"threshold_text\":"
                     "\"55\",\"active\":true,\"unread\":false,\"failed\":true,\"state\":\"failed\","
                     "\"failure\":\"-127 (допустимо от -55 до 125)\""),
              std::string::npos) << j;
    // 30 s without a new reading time: older than two 2 s ticks.
    EXPECT_NE(j.find("\"data_age_ms\":30000,\"data_stale\":true"), std::string::npos) << j;
    // The condenser has no sensor, no valve or stop output is bound: each is a standing line.
    EXPECT_NE(j.find("\"unwired\":[\"Нет датчика холодильника"), std::string::npos) << j;
    EXPECT_NE(j.find("Нет выхода линии остановки"), std::string::npos) << j;
    // The control of T(3) is enabled, so the tank counts as wired and must not be listed.
    EXPECT_EQ(j.find("Нет датчика бака"), std::string::npos) << j;
}

// Each byte that cannot be part of valid UTF-8 is replaced by one U+FFFD (ef bf bd), and the good
// characters around it stay.
TEST(StateJson, OutsideBytesBecomeValidUtf8) {
    // A log column in another code page, a cut sequence, an overlong form, a surrogate.
    EXPECT_EQ(json_text("7\xe8" "8"), "\"7\xef\xbf\xbd" "8\"");
    EXPECT_EQ(json_text("\xd0"), "\"\xef\xbf\xbd\"");
    EXPECT_EQ(json_text("\xc0\xaf"), "\"\xef\xbf\xbd\xef\xbf\xbd\"");
    // A surrogate is well formed by its bit pattern but not allowed in UTF-8, so all three of its
    // bytes are replaced, one by one.
    EXPECT_EQ(json_text("\xed\xa0\x80"), "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"");
    EXPECT_EQ(json_text("Бак\r\n\"x\"\x01"), "\"Бак\\r\\n\\\"x\\\"\\u0001\"");
}

} // namespace
} // namespace tarnovit::web
