// Port drivers against fixture trees and files: no test here touches a real port.

#include "port/PortDriver.h"
#include "port/drivers/DriverFactory.h"
#include "port/drivers/DirectIoDriver.h"
#include "port/drivers/PpdevDriver.h"
#include "port/drivers/VirtualPortDriver.h"
#include "port/drivers/VirtualPortFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <grp.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnovit::port {
namespace {

namespace fs = std::filesystem;

std::string reason(int err)
{
    return std::string(" (") + std::strerror(err) + ")";
}

// A fresh directory per test, removed afterwards; tests may run in parallel processes.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "tarnovit-drivers-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string operator/(const std::string& rel) const { return (path_ / rel).string(); }
    std::string str() const { return path_.string(); }

    void write(const std::string& rel, const std::string& content) const
    {
        fs::create_directories((path_ / rel).parent_path());
        std::ofstream(path_ / rel, std::ios::binary) << content;
    }

private:
    fs::path path_;
};

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---------------------------------------------------------------------------------------------
// ppdev

TEST(PpdevDriver, FailsWithSearchReasonOnMachineWithoutPort)
{
    std::string unused;
    if (PpdevDriver::find_device("/proc/sys/dev/parport", "/dev", 888, unused))
        GTEST_SKIP() << "this machine has a parallel port at 888";

    PpdevDriver driver;
    EXPECT_EQ(driver.name(), "ppdev");
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(driver.write(888, 0x55));
        EXPECT_NE(driver.last_error().find("Не найден параллельный порт с адресом 888"),
                  std::string::npos)
            << driver.last_error();
        EXPECT_NE(driver.last_error().find("/proc/sys/dev/parport"), std::string::npos)
            << driver.last_error();
    }
}

struct SearchCase {
    const char* label;
    std::map<std::string, std::string> proc; // file under the /proc root -> content
    std::optional<std::string> device;       // expected, under the /dev root
    std::string error;                       // expected when no device, after the root
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.label; }

class PpdevSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(PpdevSearch, PicksPortByBaseAddress)
{
    const SearchCase& c = GetParam();
    TempDir tmp;
    for (const auto& [file, content] : c.proc)
        tmp.write("proc/" + file, content);
    const std::string root = tmp / "proc";

    std::string error;
    auto device = PpdevDriver::find_device(root, "/devroot", 888, error);
    if (c.device) {
        EXPECT_EQ(device, "/devroot/" + *c.device) << error;
    } else {
        std::string expected = c.error;
        expected.replace(expected.find("ROOT"), 4, root);
        EXPECT_EQ(device, std::nullopt);
        EXPECT_EQ(error, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, PpdevSearch,
    ::testing::Values(
        SearchCase{"SecondPortAt888",
                   {{"parport0/base-addr", "632\t1656\n"}, {"parport1/base-addr", "888\t1912\n"}},
                   "parport1", ""},
        SearchCase{"OtherEntriesSkipped",
                   {{"default/spintime", "500\n"},
                    {"parport0/modes", "PCSPP\n"},
                    {"parportx/base-addr", "888\t1912\n"},
                    {"parport7/base-addr", "888\t1912\n"}},
                   "parport7", ""},
        // 8880 starts with 888 but is another address.
        SearchCase{"NothingAt888",
                   {{"parport0/base-addr", "632\t1656\n"}, {"parport1/base-addr", "8880\t0\n"}},
                   std::nullopt, "Не найден параллельный порт с адресом 888 в ROOT"},
        SearchCase{"NoRoot", {}, std::nullopt,
                   "Не найден параллельный порт с адресом 888: ROOT недоступен"
                       + reason(ENOENT)}),
    [](const auto& info) { return std::string(info.param.label); });

// Plays the ppdev ioctls on a regular file; records each call with the file it reached.
struct FakePort {
    struct Call {
        unsigned long request;
        std::string device;
        int data = -1; // the byte of PPWDATA
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    std::map<unsigned long, int> fail; // request -> errno to fail it with

    std::function<int(int, unsigned long, void*)> ioctl()
    {
        return [this](int fd, unsigned long request, void* arg) {
            std::error_code ec;
            Call call{request, fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string()};
            if (request == PPWDATA)
                call.data = *static_cast<unsigned char*>(arg);
            calls.push_back(call);
            if (auto it = fail.find(request); it != fail.end()) {
                errno = it->second;
                return -1;
            }
            return 0;
        };
    }
};

class PpdevFakePort : public ::testing::Test {
protected:
    PpdevFakePort()
    {
        tmp.write("proc/parport0/base-addr", "632\t1656\n");
        tmp.write("proc/parport1/base-addr", "888\t1912\n");
        tmp.write("dev/parport0", "");
        tmp.write("dev/parport1", "");
    }

    PpdevConfig config()
    {
        PpdevConfig c;
        c.proc_root = tmp / "proc";
        c.dev_root = tmp / "dev";
        c.ioctl = port.ioctl();
        return c;
    }

    using Call = FakePort::Call;
    Call excl() const { return {PPEXCL, dev1}; }
    Call claim() const { return {PPCLAIM, dev1}; }
    Call data(int byte) const { return {PPWDATA, dev1, byte}; }
    Call release() const { return {PPRELEASE, dev1}; }

    TempDir tmp;
    FakePort port;
    std::string dev1 = tmp / "dev/parport1";
};

TEST_F(PpdevFakePort, ClaimsOnceAtFirstWriteAndReleasesAtEnd)
{
    {
        PpdevDriver driver(config());
        EXPECT_TRUE(port.calls.empty()) << "nothing is opened before the first write";
        EXPECT_TRUE(driver.write(888, 0));
        EXPECT_TRUE(driver.write(888, 5));
        EXPECT_TRUE(driver.write(888, 255));
    }
    EXPECT_EQ(port.calls,
              (std::vector<Call>{excl(), claim(), data(0), data(5), data(255), release()}));
}

TEST_F(PpdevFakePort, FailedWriteDropsDeviceAndNextWriteReopens)
{
    PpdevDriver driver(config());
    ASSERT_TRUE(driver.write(888, 1));

    port.fail[PPWDATA] = ENODEV;
    EXPECT_FALSE(driver.write(888, 2));
    EXPECT_EQ(driver.last_error(), "Порт " + dev1 + ": запись не удалась" + reason(ENODEV));

    // The device has vanished meanwhile: a failed write with the reason, not a crash.
    fs::remove(dev1);
    port.fail.clear();
    EXPECT_FALSE(driver.write(888, 3));
    EXPECT_EQ(driver.last_error(), "Порт " + dev1 + ": не найден" + reason(ENOENT));

    // And back again: used from the next write on.
    tmp.write("dev/parport1", "");
    EXPECT_TRUE(driver.write(888, 4));

    EXPECT_EQ(port.calls, (std::vector<Call>{excl(), claim(), data(1), data(2), release(), excl(),
                                             claim(), data(4)}));
}

struct OpenFailureCase {
    const char* label;
    bool device_exists;
    std::optional<unsigned long> fake_fails; // request the fake port refuses; none: real ioctl
    int err;
    std::string what;
};

void PrintTo(const OpenFailureCase& c, std::ostream* os) { *os << c.label; }

class PpdevOpenFailure : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(PpdevOpenFailure, NamesDeviceAndReason)
{
    const OpenFailureCase& c = GetParam();
    TempDir tmp;
    const std::string device = tmp / "parport0";
    if (c.device_exists)
        tmp.write("parport0", "");
    FakePort port;
    PpdevConfig config;
    config.device = device;
    if (c.fake_fails) {
        port.fail[*c.fake_fails] = c.err;
        config.ioctl = port.ioctl();
    }
    PpdevDriver driver(config);
    EXPECT_EQ(driver.name(), "ppdev:" + device);
    EXPECT_FALSE(driver.write(888, 1));
    EXPECT_EQ(driver.last_error(), "Порт " + device + ": " + c.what + reason(c.err));
    for (const auto& call : port.calls)
        EXPECT_NE(call.request, static_cast<unsigned long>(PPRELEASE)) << "released unclaimed port";
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, PpdevOpenFailure,
    ::testing::Values(
        OpenFailureCase{"Missing", false, std::nullopt, ENOENT, "не найден"},
        // A regular file refuses the real ioctls.
        OpenFailureCase{"NotAPort", true, std::nullopt, ENOTTY, "не параллельный порт"},
        // What ppdev says when another driver (lp) is registered on the port.
        OpenFailureCase{"HeldByOtherDriver", true, PPCLAIM, ENXIO,
                        "порт занят другим драйвером (например lp)"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------
// direct

TEST(DirectIoDriver, WritesByteAtAddressOffset)
{
    TempDir tmp;
    tmp.write("port", "");
    DirectIoDriver driver({tmp / "port", false});
    EXPECT_EQ(driver.name(), "direct");
    ASSERT_TRUE(driver.write(888, 0xA5)) << driver.last_error();
    ASSERT_TRUE(driver.write(888, 0x01)) << driver.last_error();
    const std::string content = read_file(tmp / "port");
    ASSERT_EQ(content.size(), 889u);
    EXPECT_EQ(static_cast<unsigned char>(content[888]), 0x01);
    EXPECT_EQ(content.find_first_not_of('\0'), 888u);
}

// The last write of a dying process goes out on what the driver holds open, and only then.
TEST_F(PpdevFakePort, WriteFromSignalUsesTheClaimedDeviceOnly)
{
    PpdevDriver driver(config());
    EXPECT_FALSE(driver.write_from_signal(888, 6)) << "nothing open before the first write";
    ASSERT_TRUE(driver.write(888, 1));
    EXPECT_TRUE(driver.write_from_signal(888, 6));
    EXPECT_FALSE(driver.write_from_signal(632, 6)) << "another port than the claimed one";
    EXPECT_EQ(port.calls, (std::vector<Call>{excl(), claim(), data(1), data(6)}));
}

TEST(DirectIoDriver, WriteFromSignalUsesTheOpenDevice)
{
    TempDir tmp;
    tmp.write("port", "");
    DirectIoDriver driver({tmp / "port", false});
    EXPECT_FALSE(driver.write_from_signal(888, 6));
    ASSERT_TRUE(driver.write(888, 1)) << driver.last_error();
    EXPECT_TRUE(driver.write_from_signal(888, 6));
    EXPECT_EQ(static_cast<unsigned char>(read_file(tmp / "port").at(888)), 6);
}

TEST(DirectIoDriver, MissingDeviceNamesPath)
{
    TempDir tmp;
    DirectIoDriver driver({tmp / "port", false});
    EXPECT_FALSE(driver.write(888, 1));
    EXPECT_EQ(driver.last_error(), "Порт " + (tmp / "port") + ": не найден" + reason(ENOENT));
}

// Runs `body` without privileges: as is when not root, else in a child that becomes nobody.
std::string unprivileged(const std::function<std::string()>& body)
{
    if (::geteuid() != 0)
        return body();
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string out = (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0
                           && ::setuid(65534) == 0)
                              ? body()
                              : "cannot drop privileges";
        ssize_t n = ::write(fds[1], out.data(), out.size());
        ::_exit(n == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

TEST(DirectIoDriver, DeviceWithoutPermissionIsRefused)
{
    TempDir tmp;
    tmp.write("port", "");
    fs::permissions(tmp.str(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(tmp / "port", fs::perms::none);
    const std::string device = tmp / "port";
    std::string error = unprivileged([&] {
        DirectIoDriver driver({device, false});
        return driver.write(888, 1) ? std::string("written") : driver.last_error();
    });
    if (error == "cannot drop privileges")
        GTEST_SKIP() << error;
    EXPECT_EQ(error, "Порт " + device + ": нет доступа, нужен root или CAP_SYS_RAWIO"
                         + reason(EACCES));
}

// ---------------------------------------------------------------------------------------------
// virtual

// Hands out 1000, 2000, ... so that records are exact.
VirtualPortDriver::Clock steps(std::int64_t& now)
{
    return [&now] { return now += 1000; };
}

TEST(VirtualPortDriver, RecordsEveryWriteAndKeepsHeaderCurrent)
{
    TempDir tmp;
    const std::string file = tmp / "port.txt";
    std::int64_t now = 0;
    {
        VirtualPortDriver driver(file, steps(now));
        EXPECT_EQ(driver.name(), "virtual:" + file);
        EXPECT_FALSE(fs::exists(file)) << "created at the first write, not before";
        for (int byte : {0, 5, 255}) {
            ASSERT_TRUE(driver.write(888, static_cast<std::uint8_t>(byte))) << driver.last_error();
            EXPECT_EQ(read_last_byte(file), byte);
        }
    }
    EXPECT_EQ(read_file(file), "last 255\n1000 888 0\n2000 888 5\n3000 888 255\n");

    // A new run on the same file appends.
    VirtualPortDriver again(file, steps(now));
    ASSERT_TRUE(again.write(888, 7)) << again.last_error();
    EXPECT_EQ(read_file(file), "last 007\n1000 888 0\n2000 888 5\n3000 888 255\n4000 888 7\n");
    EXPECT_EQ(read_records(file), (std::vector<PortRecord>{{1000, 888, 0},
                                                           {2000, 888, 5},
                                                           {3000, 888, 255},
                                                           {4000, 888, 7}}));
}

TEST(VirtualPortDriver, StampsWithMonotonicClock)
{
    TempDir tmp;
    const std::string file = tmp / "port.txt";
    auto now_us = [] {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
    };
    VirtualPortDriver driver(file);
    const std::int64_t before = now_us();
    ASSERT_TRUE(driver.write(888, 1));
    ASSERT_TRUE(driver.write(888, 2));
    const std::int64_t after = now_us();
    auto records = read_records(file);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_LE(before, records[0].us);
    EXPECT_LE(records[0].us, records[1].us);
    EXPECT_LE(records[1].us, after);
}

struct VirtualOpenCase {
    const char* label;
    std::optional<std::string> before; // content of the file before the write; none: no file
    std::string after;                 // content expected after one write of 9 at time 1000
    std::string error;                 // expected reason after "Файл <path>: "; empty: success
};

void PrintTo(const VirtualOpenCase& c, std::ostream* os) { *os << c.label; }

class VirtualPortOpen : public ::testing::TestWithParam<VirtualOpenCase> {};

TEST_P(VirtualPortOpen, TakesOnlyVirtualPortFiles)
{
    const VirtualOpenCase& c = GetParam();
    TempDir tmp;
    const std::string file = tmp / "port.txt";
    if (c.before == "fifo")
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    else if (c.before)
        tmp.write("port.txt", *c.before);
    std::int64_t now = 0;
    VirtualPortDriver driver(file, steps(now));
    EXPECT_EQ(driver.write(888, 9), c.error.empty()) << driver.last_error();
    if (!c.error.empty()) {
        EXPECT_EQ(driver.last_error(), "Файл " + file + ": " + c.error);
    }
    if (c.before != "fifo") {
        EXPECT_EQ(read_file(file), c.after);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, VirtualPortOpen,
    ::testing::Values(
        VirtualOpenCase{"Missing", std::nullopt, "last 009\n1000 888 9\n", ""},
        VirtualOpenCase{"Empty", "", "last 009\n1000 888 9\n", ""},
        VirtualOpenCase{"Existing", "last 003\n5 888 3\n", "last 009\n5 888 3\n1000 888 9\n", ""},
        // The header is rewritten in place: a file of another kind would lose its first bytes.
        VirtualOpenCase{"Foreign", "Interval=2\r\n", "Interval=2\r\n",
                        "не файл виртуального порта, нет строки \"last NNN\""},
        VirtualOpenCase{"Short", "last", "last",
                        "не файл виртуального порта, нет строки \"last NNN\""},
        // Not waited on for a reader (the open would hold the controller).
        VirtualOpenCase{"Fifo", "fifo", "", "не обычный файл"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(VirtualPortDriver, FailedOpenIsRetriedAtNextWrite)
{
    TempDir tmp;
    const std::string file = tmp / "run/port.txt";
    std::int64_t now = 0;
    VirtualPortDriver driver(file, steps(now));
    EXPECT_FALSE(driver.write(888, 1));
    EXPECT_EQ(driver.last_error(), "Файл " + file + ": не найден" + reason(ENOENT));
    fs::create_directory(tmp / "run");
    EXPECT_TRUE(driver.write(888, 2)) << driver.last_error();
    EXPECT_EQ(read_file(file), "last 002\n1000 888 2\n");
}

TEST(VirtualPortFile, ReaderSkipsWhatIsNotACompleteRecord)
{
    TempDir tmp;
    tmp.write("f", "last 002\n1 888 1\nnoise\n2 888 -1\n3 888 256\n4 70000 1\n5 888 2\n6 888 3");
    EXPECT_EQ(read_records(tmp / "f"), (std::vector<PortRecord>{{1, 888, 1}, {5, 888, 2}}));
    tmp.write("g", "1 888 1\n");
    EXPECT_TRUE(read_records(tmp / "g").empty()) << "no header, no records";
}

TEST(VirtualPortFile, LastByteNeedsWholeHeader)
{
    TempDir tmp;
    const std::vector<std::pair<std::string, std::optional<std::uint8_t>>> cases = {
        {"last 042\n1 888 42\n", 42}, {"last 000\n", 0}, {"last 255\n", 255},
        {"last 256\n", std::nullopt}, {"last 42\n", std::nullopt}, {"last 0", std::nullopt},
        {"", std::nullopt},           {"LAST 001\n", std::nullopt}};
    for (const auto& [content, expected] : cases) {
        tmp.write("f", content);
        EXPECT_EQ(read_last_byte(tmp / "f"), expected) << '"' << content << '"';
    }
    EXPECT_EQ(read_last_byte(tmp / "missing"), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// factory

TEST(MakePortDriver, BuildsDriverByCommandLineName)
{
    const std::vector<std::pair<std::string, std::string>> known = {
        {"ppdev", "ppdev"},
        {"ppdev:/dev/parport1", "ppdev:/dev/parport1"},
        {"direct", "direct"},
        {"virtual:/tmp/port.txt", "virtual:/tmp/port.txt"},
        {"none", "none"},
        {"ftdi", "ftdi"},
        {"ftdi:A7XYZ", "ftdi:A7XYZ"},
        {"hidrelay", "hidrelay"},
        {"hidrelay:QWERT", "hidrelay:QWERT"},
        {"gpio:gpiochip0:0,1,2,3,-,-,-,7", "gpio:gpiochip0:0,1,2,3,-,-,-,7"},
    };
    for (const auto& [spec, name] : known) {
        std::string error;
        auto driver = make_port_driver(spec, error);
        ASSERT_NE(driver, nullptr) << spec;
        EXPECT_EQ(driver->name(), name);
        EXPECT_EQ(error, "");
    }
    for (std::string spec : {"", "lpt", "Direct", "ppdev:", "virtual:", "none:x", "virtual", "ftdi:",
                             "FTDI", "hidrelay:", "gpio"}) {
        std::string error;
        EXPECT_EQ(make_port_driver(spec, error), nullptr) << spec;
        EXPECT_EQ(error, "Неизвестный драйвер порта \"" + spec
                             + "\" (ppdev, ppdev:УСТРОЙСТВО, direct, virtual:ФАЙЛ, none, "
                               "ftdi[:СЕРИЙНЫЙ_НОМЕР], hidrelay[:СЕРИЙНЫЙ_НОМЕР], gpio:ЧИП:L0,...,L7)");
    }
    // A gpio spec of the wrong form says what is wrong with it.
    std::string error;
    EXPECT_EQ(make_port_driver("gpio:gpiochip0:1,2", error), nullptr);
    EXPECT_EQ(error.rfind("Неверный драйвер gpio:gpiochip0:1,2: нужно восемь линий", 0), 0u) << error;
}

TEST(MakePortDriver, NoneAlwaysFails)
{
    std::string error;
    auto driver = make_port_driver("none", error);
    ASSERT_NE(driver, nullptr);
    EXPECT_FALSE(driver->write(888, 0));
    EXPECT_EQ(driver->last_error(), "драйвер не задан");
}

} // namespace
} // namespace tarnovit::port
