/*
 * Checks the MQTT settings without a broker: addresses, base topics, password files, the [mqtt]
 * section of the configuration and the final validation. The single checks return a bool and fill
 * an error text, and the tests search that text for whatever the user has to correct. The section
 * reader instead collects its errors in a list and goes on with the remaining keys. Password files
 * are real files in a temporary directory, because their mode decides the result.
 */
#include "remote/MqttConfig.h"
#include "settings/TarnovitConf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace tarnovit::remote;

TEST(MqttConfig, BrokerUrls) {
    // tls, host and port count only where ok is true; the refused rows fill them with
    // placeholders.
    struct Case {
        const char* url;
        bool ok;
        bool tls;
        const char* host;
        int port;
    };
    // Without a port the scheme decides: 1883 for mqtt, 8883 for mqtts. An IPv6 host loses its
    // brackets, so [::1]:8884 gives "::1" and 8884. Port 0 and 65536 lie just outside the accepted
    // range, and a port with trailing letters is refused as a whole, not cut to 12. A user name in
    // the address is refused too.
    const Case cases[] = {
        {"mqtt://broker.local", true, false, "broker.local", 1883},
        {"mqtts://broker.local", true, true, "broker.local", 8883},
        {"mqtt://10.0.0.5:1884", true, false, "10.0.0.5", 1884},
        {"mqtts://[::1]:8884/", true, true, "::1", 8884},
        {"mqtt://[fe80::1]", true, false, "fe80::1", 1883},
        {"tcp://host", false, false, "", 0},
        {"mqtt://", false, false, "", 0},
        {"mqtt://host:", false, false, "", 0},
        {"mqtt://host:0", false, false, "", 0},
        {"mqtt://host:65536", false, false, "", 0},
        {"mqtt://host:12ab", false, false, "", 0},
        {"mqtt://user@host", false, false, "", 0},
        {"mqtt://[::1", false, false, "", 0},
        {"mqtt://ho st", false, false, "", 0},
    };
    for (const Case& c : cases) {
        BrokerAddress a;
        std::string error;
        EXPECT_EQ(parse_broker_url(c.url, a, error), c.ok) << c.url << ": " << error;
        if (!c.ok) {
            EXPECT_NE(error.find(c.url), std::string::npos) << "the error names the address: " << error;
            continue;
        }
        EXPECT_EQ(a.tls, c.tls) << c.url;
        EXPECT_EQ(a.host, c.host) << c.url;
        EXPECT_EQ(a.port, c.port) << c.url;
    }
}

// '+' and '#' are MQTT wildcards and may not stand in a topic that is published to. Empty levels
// are refused at the start, in the middle and at the end, since the program's own topic names are
// appended after a '/'.
TEST(MqttConfig, BaseTopics) {
    std::string error;
    EXPECT_TRUE(valid_base_topic("tarnovit/kolonna-1", error));
    EXPECT_TRUE(valid_base_topic("дача/колонна", error));
    // $-topics are the broker's; a topic that is not UTF-8 ends the connection.
    for (const char* bad : {"", "/tarnovit", "tarnovit/", "a//b", "tarnovit/+", "tarnovit/#", "a\nb", "$SYS/tarnovit",
                            "$tarnovit", "tarnovit/\xd0", "tarnovit/\xc0\xaf", "tarnovit/\xed\xa0\x80"})
        EXPECT_FALSE(valid_base_topic(bad, error)) << bad;
    EXPECT_FALSE(valid_base_topic(std::string(201, 'a'), error));

    const std::string def = default_base_topic();
    EXPECT_EQ(def.rfind("tarnovit/", 0), 0u);
    // The default is made by the program, so it has to pass the same check as a topic given by the
    // user.
    EXPECT_TRUE(valid_base_topic(def, error)) << error;
}

// Gives each test a directory of its own and removes it with its contents afterwards.
class PasswordFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so it needs a writable string and not a
        // literal. The path is stored after the call, when the name is complete.
        std::string t = (std::filesystem::temp_directory_path() / "tarnovit-pw-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(t.data()));
        dir_ = t;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string make(const std::string& bytes, mode_t mode) {
        const std::string path = (dir_ / "pw").string();
        // The old file goes first because one case leaves it with mode 0400, and an ordinary user
        // could not open that for writing in the next case.
        std::filesystem::remove(path);
        // Binary mode keeps CR LF as given. The unnamed stream closes at the end of this
        // statement, so the bytes are written before chmod sets the exact mode, which the umask
        // does not affect.
        std::ofstream(path, std::ios::binary) << bytes;
        ::chmod(path.c_str(), mode);
        return path;
    }
    std::filesystem::path dir_;
};

TEST_F(PasswordFile, FirstLineOfAPrivateFile) {
    struct Case {
        const char* label;
        std::string bytes;
        mode_t mode;
        bool ok;
        // The expected password where ok is true, otherwise a part of the expected error.
        const char* password_or_error;
    };
    // A single permission bit for the group or for others is enough for a refusal, whether it
    // allows reading or writing. The password ends at the first line end, and a CR before the LF
    // is dropped; spaces inside it stay. 5000 bytes are over the limit of 4 KB.
    const Case cases[] = {
        {"line feed", "s3cret\n", 0600, true, "s3cret"},
        {"CR LF, second line ignored", "s3cret\r\nother\n", 0400, true, "s3cret"},
        {"no line end", "пароль с пробелом", 0600, true, "пароль с пробелом"},
        {"group readable", "s3cret\n", 0640, false, "0640 слишком широки"},
        {"world readable", "s3cret\n", 0604, false, "0604 слишком широки"},
        {"group writable", "s3cret\n", 0620, false, "chmod 600"},
        {"empty", "", 0600, false, "пустой"},
        {"empty first line", "\nsecond\n", 0600, false, "пустой"},
        {"too big", std::string(5000, 'x'), 0600, false, "4 КБ"},
    };
    for (const Case& c : cases) {
        std::string password, error;
        const bool ok = read_password_file(make(c.bytes, c.mode), password, error);
        EXPECT_EQ(ok, c.ok) << c.label << ": " << error;
        if (c.ok)
            EXPECT_EQ(password, c.password_or_error) << c.label;
        else
            EXPECT_NE(error.find(c.password_or_error), std::string::npos) << c.label << ": " << error;
        // The password never shows in a message.
        EXPECT_EQ(error.find("s3cret"), std::string::npos) << c.label;
    }
    std::string password, error;
    EXPECT_FALSE(read_password_file((dir_ / "missing").string(), password, error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    // A directory can exist and be opened, so it needs a refusal of its own, apart from the
    // missing file.
    EXPECT_FALSE(read_password_file(dir_.string(), password, error));
    EXPECT_NE(error.find("не обычный файл"), std::string::npos) << error;
}

TEST(MqttConfig, SectionOfTarnovitConf) {
    std::vector<tarnovit::settings::ConfError> parse_errors;
    const auto conf = tarnovit::settings::TarnovitConf::parse(
        "[mqtt]\nurl = mqtts://broker:8884\nca = /etc/ca.pem\nuser = kolonna\npassword_file = /root/pw\n"
        "topic = dacha/kolonna\nallow_stop = true\ndiscovery = false\nrefresh = 90\npassword = hunter2\n",
        parse_errors);
    // The refresh that is too long and the password key are fine as syntax. They are found later,
    // by read_mqtt_section, which is why the parser reports nothing.
    ASSERT_TRUE(parse_errors.empty());
    MqttConfig cfg;
    std::vector<std::string> errors;
    read_mqtt_section(conf, cfg, errors);
    EXPECT_EQ(cfg.url, "mqtts://broker:8884");
    EXPECT_EQ(cfg.ca_file, "/etc/ca.pem");
    EXPECT_EQ(cfg.user, "kolonna");
    EXPECT_EQ(cfg.password_file, "/root/pw");
    EXPECT_EQ(cfg.topic, "dacha/kolonna");
    EXPECT_TRUE(cfg.allow_stop);
    EXPECT_FALSE(cfg.discovery);
    EXPECT_EQ(cfg.refresh_s, 60) << "more than 60 s is refused and the default kept";
    // ASSERT, because the next lines index the list. The errors come in the order refresh, then
    // password.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("mqtt.refresh"), std::string::npos);
    EXPECT_NE(errors[1].find("mqtt.password"), std::string::npos);
    // A password written straight into the configuration is refused by the name of its key, and
    // its value must not show in the message.
    for (const std::string& e : errors) EXPECT_EQ(e.find("hunter2"), std::string::npos) << e;

    // Off unless a broker is named.
    EXPECT_FALSE(MqttConfig{}.enabled());
}

// One config is changed step by step, and each step corrects the last fault and brings in the
// next. Each error text is searched for the option or file to correct, so the order of the steps
// matters.
TEST(MqttConfig, ValidateBeforeTheFirstConnection) {
    std::string error;
    MqttConfig cfg;
    cfg.url = "mqtt://localhost";
    EXPECT_TRUE(validate(cfg, error)) << error;
    cfg.ca_file = "/nonexistent/ca.pem";
    EXPECT_FALSE(validate(cfg, error));
    EXPECT_NE(error.find("mqtts://"), std::string::npos) << error;
    cfg.url = "mqtts://localhost";
    EXPECT_FALSE(validate(cfg, error));
    EXPECT_NE(error.find("/nonexistent/ca.pem"), std::string::npos) << error;
    // Cleared so that the CA file does not hide the next fault, a password file given without a
    // user.
    cfg.ca_file.clear();
    cfg.password_file = "/nonexistent/pw";
    EXPECT_FALSE(validate(cfg, error));
    EXPECT_NE(error.find("--mqtt-user"), std::string::npos) << error;
    cfg.user = "kolonna";
    EXPECT_FALSE(validate(cfg, error));
    EXPECT_NE(error.find("/nonexistent/pw"), std::string::npos) << error;
    cfg.password_file.clear();
    cfg.topic = "a/#";
    EXPECT_FALSE(validate(cfg, error));
}
