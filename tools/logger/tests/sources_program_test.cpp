// The logger reading its columns and the pressure from real servers: owserver with simulated
// DS18B20 devices, and our libmodbus server over TCP on loopback and RTU over a pseudo-terminal.

#include "tools/logger/tests/LoggerProgram.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tarnovit::logger {
namespace {

using testing::read_file;
using testing::write_file;

// A loopback port free at the time of asking.
int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

class Sources : public testing::Program {
protected:
    void TearDown() override
    {
        for (pid_t pid : servers_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        Program::TearDown();
    }

    // Starts a server with its output in `out` (under the test's directory).
    pid_t spawn_server(std::vector<std::string> args, const std::string& out)
    {
        const pid_t pid = spawn(std::move(args), out, out + ".err");
        servers_.push_back(pid);
        return pid;
    }

    // owserver simulating DS18B20 devices that all read `celsius`, on a loopback port of its own
    // (the packaged service may hold 4304). Returns the port, 0 when it would not start.
    int start_owserver(const std::string& ids, const std::string& celsius, bool keep_alives = false)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const int port = free_port();
            std::vector<std::string> args = {"owserver", "--foreground", "--fake=" + ids,
                                             "--temperature_low=" + celsius, "--temperature_high=" + celsius,
                                             "-p", "127.0.0.1:" + std::to_string(port)};
            if (keep_alives)
                args.push_back("--pingcrazy");
            const pid_t pid = spawn_server(args, "owserver.out");
            for (int i = 0; i < 250; ++i) {
                if (accepts(port))
                    return port;
                if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                    std::erase(servers_, pid);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        ADD_FAILURE() << "owserver did not start: " << read_file(dir_ / "owserver.out.err");
        return 0;
    }

    // Our Modbus server; returns what it serves on: the TCP port or the pty's path.
    std::string start_modbus(const std::string& mode)
    {
        spawn_server({MODBUS_TEST_SERVER, mode}, "modbus-" + mode + ".out");
        for (int i = 0; i < 250; ++i) {
            const std::string text = read_file(dir_ / ("modbus-" + mode + ".out"));
            if (text.rfind("ready ", 0) == 0 && text.back() == '\n')
                return text.substr(6, text.size() - 7);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "modbus server did not start";
        return {};
    }

    // One line through --once with `config` as the config file.
    std::string once(const std::string& config)
    {
        write_file(dir_ / "tarnovit-logger.conf", config);
        std::filesystem::remove(log());
        EXPECT_EQ(run({"--config", (dir_ / "tarnovit-logger.conf").string(), "--log", log().string(), "--once"}), 0)
            << err_text();
        return read_file(log());
    }

    static std::string field(const std::string& line, int k) { return line.substr(10 * k - 1, 9); }

    std::vector<pid_t> servers_;
};

TEST_F(Sources, OwserverSensorsCalibratedPerColumn)
{
    for (const bool keep_alives : {false, true}) {
        SCOPED_TRACE(keep_alives ? "with keep-alives" : "plain");
        const int port = start_owserver("28.AABBCCDDEEFF,28.112233445566", "78.25", keep_alives);
        ASSERT_NE(port, 0);
        const std::string server = "owserver://127.0.0.1:" + std::to_string(port) + "/";
        const std::string line = once("[column.1]\nsource = " + server + "28.AABBCCDDEEFF\n"
                                      "[column.2]\nsource = " + server + "28.112233445566\n"
                                      "offset = -0.35\n"
                                      "[column.4]\nsource = " + server + "28.AABBCCDDEEFF\n"
                                      "scale = 1.01\noffset = -1\n");
        ASSERT_EQ(line.size(), 60u) << line;
        EXPECT_EQ(field(line, 1), "     78.3");
        EXPECT_EQ(field(line, 2), "     77.9");
        EXPECT_EQ(field(line, 3), "         ");
        EXPECT_EQ(field(line, 4), "     78.0");
        EXPECT_EQ(err_text(), "");
        ::kill(servers_.back(), SIGKILL);
    }
}

TEST_F(Sources, FailingSourceIsNamedOnceAndLeavesItsFieldEmpty)
{
    const int port = start_owserver("28.AABBCCDDEEFF", "20", false);
    ASSERT_NE(port, 0);
    write_file(dir_ / "iio/iio:device0/in_temp_input", "21500\n");
    write_file(dir_ / "tarnovit-logger.conf",
               "[logger]\niio = iio\n"
               "[column.1]\nsource = iio:iio:device0/temp\n"
               "[column.2]\nsource = owserver://127.0.0.1:" + std::to_string(port) + "/28.0000000000AA\n"
               "[column.3]\nsource = owserver://127.0.0.1:" + std::to_string(port) + "/28.AABBCCDDEEFF\n"
               "timeout = 0.5\n");
    start({"--config", (dir_ / "tarnovit-logger.conf").string(), "--log", log().string(), "--period", "0.05"});
    ASSERT_TRUE(wait_for_lines(3));
    // The server goes away: the column that read from it empties and says so once.
    ::kill(servers_.front(), SIGKILL);
    ::waitpid(servers_.front(), nullptr, 0);
    servers_.clear();
    const std::size_t before = log_lines().size();
    ASSERT_TRUE(wait_for_lines(before + 4));
    const std::vector<std::string> lines = log_lines();
    EXPECT_EQ(field(lines.front(), 1), "     21.5");
    EXPECT_EQ(field(lines.front(), 2), "         ");
    EXPECT_EQ(field(lines.front(), 3), "     20.0");
    EXPECT_EQ(field(lines.back(), 1), "     21.5");
    EXPECT_EQ(field(lines.back(), 3), "         ");

    const std::string err = err_text();
    const auto count = [&err](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = err.find(what); at != std::string::npos; at = err.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("столбец 2 (owserver://127.0.0.1:" + std::to_string(port) + "/28.0000000000AA)"), 1u) << err;
    EXPECT_EQ(count("столбец 3 (owserver://127.0.0.1:" + std::to_string(port) + "/28.AABBCCDDEEFF)"), 1u) << err;
    EXPECT_EQ(count("столбец 1"), 0u) << err;
}

TEST_F(Sources, ModbusRegistersOverTcpAndRtu)
{
    const std::string port = start_modbus("tcp");
    const std::string pty = start_modbus("rtu");
    ASSERT_FALSE(port.empty());
    ASSERT_FALSE(pty.empty());
    const std::string tcp = "source = modbus-tcp://127.0.0.1:" + port + "\n";
    const std::string rtu = "source = modbus-rtu:" + pty + "\nbaud = 19200\n";
    const std::string line = once("[column.1]\n" + tcp + "register = 0\nregister_scale = 0.1\n"
                                  "[column.2]\n" + tcp + "register = 10\ntype = float32\nfunction = holding\n"
                                  "[column.3]\n" + rtu + "register = 20\ntype = float32\nword_order = little\n"
                                  "[column.4]\n" + rtu + "register = 30\ntype = int32\nregister_scale = 0.001\n"
                                  "[column.5]\n" + rtu + "register = 1\nregister_scale = 0.1\n"
                                  "[pressure]\n" + tcp + "register = 40\nregister_scale = 0.1\n");
    ASSERT_EQ(line.size(), 70u) << line;
    EXPECT_EQ(field(line, 1), "     78.5");
    EXPECT_EQ(field(line, 2), "     64.3");
    EXPECT_EQ(field(line, 3), "     64.3");
    EXPECT_EQ(field(line, 4), "    100.0");
    EXPECT_EQ(field(line, 5), "    -12.3");
    EXPECT_EQ(field(line, 6), "   1013.2");
    EXPECT_EQ(err_text(), "");

    // A register the device does not have: an exception reply, an empty field, the source named.
    const std::string missing = once("[column.1]\n" + rtu + "register = 150\ntimeout = 0.3\n"
                                     "[column.2]\n" + tcp + "register = 0\nregister_scale = 0.1\n");
    EXPECT_EQ(field(missing, 1), "         ");
    EXPECT_EQ(field(missing, 2), "     78.5");
    EXPECT_NE(err_text().find("столбец 1 (modbus-rtu:" + pty + ")"), std::string::npos) << err_text();
}

TEST_F(Sources, IioTemperatureAndPressureInTheirFields)
{
    write_file(dir_ / "iio/iio:device0/in_temp_raw", "2500\n");
    write_file(dir_ / "iio/iio:device0/in_temp_scale", "31.25\n");
    write_file(dir_ / "iio/iio:device1/in_pressure_input", "100.213\n");
    const std::string line = once("[logger]\niio = iio\n"
                                  "[column.3]\nsource = iio:iio:device0/temp\n"
                                  "[pressure]\nsource = iio:iio:device1/pressure\noffset = 0.5\n");
    ASSERT_EQ(line.size(), 70u) << line;
    EXPECT_EQ(field(line, 3), "     78.1");
    EXPECT_EQ(line.substr(59, 9), "   1002.6");

    // The pressure unread: nine blanks where it goes, the five columns as they were.
    std::filesystem::remove(dir_ / "iio/iio:device1/in_pressure_input");
    const std::string unread = once(read_file(dir_ / "tarnovit-logger.conf"));
    ASSERT_EQ(unread.size(), 70u);
    EXPECT_EQ(unread.substr(58), std::string(10, ' ') + "\r\n");
    EXPECT_EQ(field(unread, 3), "     78.1");
}

TEST_F(Sources, ListSensorsGivesTheLinesToPaste)
{
    const int port = start_owserver("28.AABBCCDDEEFF", "78.25", false);
    ASSERT_NE(port, 0);
    write_file(devices() / "28-000000000003/temperature", "23125\n");
    write_file(dir_ / "iio/iio:device0/name", "max31865\n");
    write_file(dir_ / "iio/iio:device0/in_temp_input", "78345\n");
    write_file(dir_ / "tarnovit-logger.conf", "[logger]\niio = iio\n");
    ASSERT_EQ(run({"--list-sensors", "--config", (dir_ / "tarnovit-logger.conf").string(), "--devices",
                   devices().string(), "--owserver", "127.0.0.1:" + std::to_string(port)}),
              0)
        << err_text();
    const std::string out = out_text();
    for (const std::string& expected : std::vector<std::string>{"source = w1:28-000000000001", "source = w1:28-000000000003", "# 23.1",
          "source = iio:iio:device0/temp", "max31865: 78.3",
          "source = owserver://127.0.0.1:" + std::to_string(port) + "/28.AABBCCDDEEFF", "# 78.25 °C"})
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
}

} // namespace
} // namespace tarnovit::logger

namespace tarnovit::logger {
namespace {

TEST_F(Sources, ConfigOthersMayWriteIsNotRead)
{
    for (const char* text : {"[column.1]\nsource = w1:28-000000000001\n", "28-000000000001\n"}) {
        SCOPED_TRACE(text);
        write_file(dir_ / "tarnovit-logger.conf", text);
        ::chmod((dir_ / "tarnovit-logger.conf").c_str(), 0666);
        std::filesystem::remove(log());
        EXPECT_EQ(run({"--config", (dir_ / "tarnovit-logger.conf").string(), "--log", log().string(), "--once"}), 1);
        EXPECT_NE(err_text().find("tarnovit-logger.conf\" не прочитан"), std::string::npos) << err_text();
        EXPECT_FALSE(std::filesystem::exists(log()));
    }
}

} // namespace
} // namespace tarnovit::logger
