// The USB relay and GPIO drivers: their logic through doubles of the libraries, each against the
// port writer's driver state machine, and the real libraries' failure paths on this machine.

#include "port/PortDriver.h"
#include "port/PortWriter.h"
#include "port/drivers/DriverFactory.h"
#include "port/drivers/FtdiDriver.h"
#include "port/drivers/GpioDriver.h"
#include "port/drivers/HidRelayDriver.h"
#include "port/WatchedDriver.h"
#include "port/drivers/NullDriver.h"
#include "port/drivers/OutputList.h"
#include "tests/port/FakeOutputs.h"
#include "tests/support/Harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tarnovit::port {
namespace {

using namespace fake;

// The message texts expected on screen when a slot fails. They name the same two DLLs whichever
// driver kind sits in the slot, so one table of expectations serves ftdi, hidrelay and gpio alike.
// A write that fails in both slots produces them in this order.
const std::string kFirst = "LPT driver error\r\ndlportio.dll";
const std::string kSecond = "LPT driver error\r\ninpout32.dll";

// Two drivers of one kind in the two slots, over one double, with a way to unplug each device
// and to read what reached it.
struct SlotPair {
    // The pair owns its drivers, while the makers below let the two lambdas share ownership of the
    // simulated world. Devices can therefore still be unplugged and read after the maker has
    // returned.
    std::unique_ptr<PortDriver> first, second;
    std::function<void(int slot, bool present)> plug;
    std::function<int(int slot)> seen;  // the byte now on the device, -1 before any
    std::string board_word;             // how the reasons name the device
};

// Both doubles look at one world with two boards, so each driver must find its own by serial
// number. Slots count from 1 and boards from 0, hence slot - 1 in the lambdas.
SlotPair ftdi_pair() {
    auto w = std::make_shared<FtdiWorld>();
    w->boards = {{"A1"}, {"B2"}};
    SlotPair p{std::make_unique<FtdiDriver>("A1", std::make_unique<FtdiDouble>(w)),
               std::make_unique<FtdiDriver>("B2", std::make_unique<FtdiDouble>(w)), nullptr, nullptr, "FTDI"};
    p.plug = [w](int slot, bool on) { w->boards.at(std::size_t(slot - 1)).present = on; };
    p.seen = [w](int slot) {
        const auto& b = w->boards.at(std::size_t(slot - 1)).bytes;
        // The double keeps the whole history of bytes; the last one is what the board's outputs
        // now hold.
        return b.empty() ? -1 : int(b.back());
    };
    return p;
}

// Same layout as the FTDI pair, but a relay board is switched by commands, so what it holds is a
// state and not a list of bytes.
SlotPair hid_pair() {
    auto w = std::make_shared<HidWorld>();
    w->boards = {{"/dev/hidraw0", "USBRelay8", "AAAAA"}, {"/dev/hidraw1", "USBRelay8", "BBBBB"}};
    SlotPair p{std::make_unique<HidRelayDriver>("AAAAA", std::make_unique<HidDouble>(w)),
               std::make_unique<HidRelayDriver>("BBBBB", std::make_unique<HidDouble>(w)), nullptr, nullptr, "реле"};
    p.plug = [w](int slot, bool on) { w->boards.at(std::size_t(slot - 1)).present = on; };
    p.seen = [w](int slot) {
        const auto& b = w->boards.at(std::size_t(slot - 1));
        // The command count decides, because a state of 0 alone could not tell an untouched board
        // from one whose relays were all switched off.
        return b.commands ? int(b.state) : -1;
    };
    return p;
}

SlotPair gpio_pair() {
    auto w = std::make_shared<GpioWorld>();
    w->chip("gpiochip0");
    w->chip("gpiochip1");
    GpioSpec a, b;
    std::string error;
    // EXPECT and not ASSERT, since ASSERT returns without a value and so does not compile in a
    // function that returns a SlotPair.
    EXPECT_TRUE(parse_gpio_spec("gpiochip0:0,1,2,3,4,5,6,7", a, error)) << error;
    EXPECT_TRUE(parse_gpio_spec("gpiochip1:7,6,5,4,3,2,1,0", b, error)) << error;
    SlotPair p{std::make_unique<GpioDriver>(a, std::make_unique<GpioDouble>(w)),
               std::make_unique<GpioDriver>(b, std::make_unique<GpioDouble>(w)), nullptr, nullptr, "GPIO"};
    p.plug = [w](int slot, bool on) { w->chips.at(std::size_t(slot - 1)).present = on; };
    p.seen = [w](int slot) {
        const auto& c = w->chips.at(std::size_t(slot - 1));
        // An empty map means that no line has been requested yet. After the first write all eight
        // lines have a value, which the at() below relies on.
        if (c.values.empty()) return -1;
        int byte = 0;
        for (int bit = 0; bit < 8; ++bit) {
            const unsigned line = slot == 1 ? unsigned(bit) : unsigned(7 - bit);
            byte |= c.values.at(line) << bit;
        }
        return byte;
    };
    return p;
}

// One driver kind as a test parameter. It carries the maker and not a finished pair, so each test
// builds fresh drivers and a fresh world when it runs.
struct Kind {
    const char* label;
    SlotPair (*make)();
};
// GoogleTest finds this by argument-dependent lookup and prints the label for a parameter instead
// of its raw bytes, so it has to stay in the namespace of Kind.
void PrintTo(const Kind& k, std::ostream* os) { *os << k.label; }

class OutputDriverStates : public ::testing::TestWithParam<Kind> {};

// The writer's table, one write a row, in this order on the same two drivers, so that the last
// row shows the first device coming back after it failed.
TEST_P(OutputDriverStates, FollowTheWritersStateMachine) {
    // One write: the state tag set beforehand, which devices are plugged in, then the tag, the
    // messages and the slot expected afterwards. A via of 0 means that neither slot took the byte.
    // In the last row the second device stays unplugged, so only the first can have taken it.
    struct Step {
        const char* what;
        const char* before;
        bool first_present, second_present;
        const char* after;
        std::vector<std::string> messages;
        int via;
    } steps[] = {
        {"first works", "1", true, true, "1", {}, 1},
        {"first fails, second works", "1", false, true, "2", {kFirst}, 2},
        {"both fail", "1", false, false, "3", {kFirst, kSecond}, 0},
        {"first comes back", "3", true, false, "1", {}, 1},
    };
    SlotPair p = GetParam().make();
    test::Harness h;
    h.c->services().driver1 = p.first.get();
    h.c->services().driver2 = p.second.get();
    // The rotation at the end of the loop gives the rows 0x11, 0x22, 0x44 and 0x88. As they all
    // differ, a byte left over from an earlier row cannot pass for the new one.
    int byte = 0x11;
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        p.plug(1, st.first_present);
        p.plug(2, st.second_present);
        // The tag is forced for each row instead of carried over: the second row leaves "2", yet
        // the third has to start from "1" to try both slots.
        h.s().Form1_Tag = st.before;
        h.rec.messages.clear();
        // LPT_set is given no byte. It takes the output from this pin image of "1" and "0"
        // strings, with pin[0] as bit 0.
        for (int i = 0; i < 8; ++i) h.s().pin[i] = (byte >> i) & 1 ? "1" : "0";
        // Taken before the write, so that the slot which is not used can be shown to keep its old
        // byte. In the second row the first device must still hold 0x11 while the second receives
        // 0x22.
        const int before1 = p.seen(1), before2 = p.seen(2);
        LPT_set(*h.c);
        EXPECT_EQ(h.s().Form1_Tag, st.after);
        EXPECT_EQ(h.rec.messages, st.messages);
        EXPECT_EQ(h.rec.writes.back().via, st.via);
        EXPECT_EQ(p.seen(1), st.via == 1 ? byte : before1);
        EXPECT_EQ(p.seen(2), st.via == 2 ? byte : before2);
        // A reason is checked just in the rows where the first device was unplugged. The wording
        // differs between drivers, so the check asks only for the word that names the kind of
        // device.
        if (!st.first_present) {
            EXPECT_NE(p.first->last_error().find(p.board_word), std::string::npos) << p.first->last_error();
        }
        byte = (byte << 1 | byte >> 7) & 0xFF;  // another byte every row
    }
}

// The label becomes the last part of the test name, so it may contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Drivers, OutputDriverStates,
                         ::testing::Values(Kind{"ftdi", ftdi_pair}, Kind{"hidrelay", hid_pair}, Kind{"gpio", gpio_pair}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------
// ftdi

TEST(FtdiDriver, TakesTheOnlyBoardOrTheOneNamedAndNeverGuesses) {
    // An empty wanted serial means that the spec named no board. That is enough with one board
    // present, but with two the driver must refuse and list the serials it found, since a guess
    // could switch the wrong equipment.
    struct Case {
        const char* label;
        std::vector<std::string> present;
        std::string wanted;
        int chosen;  // index into present; -1: refused
        std::string reason;
    } cases[] = {
        {"only board", {"A1"}, "", 0, ""},
        {"named of several", {"A1", "B2"}, "B2", 1, ""},
        {"several, none named", {"A1", "B2"}, "", -1,
         "Найдено плат FTDI (FT245R / FT232R, USB 0403:6001): 2 (A1, B2); выберите одну: ftdi:СЕРИЙНЫЙ_НОМЕР"},
        {"named one missing", {"A1"}, "C3", -1,
         "Не найдена плата FTDI (FT245R / FT232R, USB 0403:6001) с серийным номером C3 (найдены: A1); "
         "подключённые выходы покажет tarnovit --list-ports"},
        {"none", {}, "", -1,
         "Не найдена плата FTDI (FT245R / FT232R, USB 0403:6001); подключённые выходы покажет tarnovit --list-ports"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto w = std::make_shared<FtdiWorld>();
        for (const auto& s : c.present) w->boards.push_back({s});
        FtdiDriver d(c.wanted, std::make_unique<FtdiDouble>(w));
        // The search happens inside the first write, so a refused choice shows up as a failed
        // write and not when the driver is constructed.
        EXPECT_EQ(d.write(888, 9), c.chosen >= 0);
        if (c.chosen >= 0) EXPECT_EQ(w->boards.at(std::size_t(c.chosen)).bytes, std::vector<std::uint8_t>{9});
        else EXPECT_EQ(d.last_error(), c.reason);
    }
}

// Follows one driver through working, unplugged, held by another program and working again. The
// open count shows when the handle was reused, and the byte list shows that the failed writes 3
// and 4 left nothing on the board.
TEST(FtdiDriver, KeepsTheBoardOpenAndReopensOnlyAfterAFailure) {
    auto w = std::make_shared<FtdiWorld>();
    w->boards = {{"A1"}};
    FtdiDriver d("", std::make_unique<FtdiDouble>(w));
    EXPECT_EQ(d.name(), "ftdi");
    EXPECT_TRUE(d.write(888, 1));
    EXPECT_TRUE(d.write(888, 2));
    EXPECT_EQ(w->opens, 1);
    w->boards[0].present = false;
    EXPECT_FALSE(d.write(888, 3));
    // The reason speaks of the write, not of the search: the driver still held its handle and
    // found the board gone only when it used it.
    EXPECT_EQ(d.last_error(), "Плата FTDI A1: запись не удалась: usb bulk write failed");
    w->boards[0].present = true;
    // The board is back but cannot be opened, so this failure comes from the reopen that follows
    // the failed write.
    w->boards[0].open_error = "плату держит другая программа или драйвер";
    EXPECT_FALSE(d.write(888, 4));
    EXPECT_EQ(d.last_error(), "Плата FTDI A1: плату держит другая программа или драйвер");
    w->boards[0].open_error.clear();
    EXPECT_TRUE(d.write(888, 5));
    // One open served writes 1 and 2, and the second came with write 5. The refused attempt before
    // it is not counted.
    EXPECT_EQ(w->opens, 2);
    EXPECT_EQ(w->boards[0].bytes, (std::vector<std::uint8_t>{1, 2, 5}));
    // From here a search of the bus would fail. Write 6 still succeeds because write 5 left the
    // board open.
    w->search_error = "нет доступа к шине USB";
    EXPECT_TRUE(d.write(888, 6)) << "an open board needs no search";
}

// ---------------------------------------------------------------------------------------------
// hidrelay

TEST(HidRelayDriver, SetsEveryRelayFromItsBitAndConfirmsByReadingBack) {
    auto w = std::make_shared<HidWorld>();
    // Another device with the shared USB id is no relay board.
    w->boards = {{"/dev/hidraw0", "LEDController", "XXXXX"}, {"/dev/hidraw1", "USBRelay4", "QWERT", 0b1111}};
    HidRelayDriver d("", std::make_unique<HidDouble>(w));
    // A reference into the vector, valid because no board is added or removed after this point.
    HidWorld::Board& b = w->boards[1];
    // Relays 1 and 3 on, 2 and 4 off. The relays to be switched off get a command too, which is
    // why four are counted below and not two.
    EXPECT_TRUE(d.write(888, 0b0101)) << d.last_error();
    EXPECT_EQ(b.state, 0b0101);
    EXPECT_EQ(b.commands, 4) << "one command per relay the board has";

    b.stuck = 0b0010;  // relay 2 does not follow
    // Relay 2 was off after the previous write and stays off, so the read-back differs from the
    // request. The message lists relay 1 first, the reverse of a binary literal: 0b0011 is shown
    // as 1100, and the board's 0b0001 as 1000.
    EXPECT_FALSE(d.write(888, 0b0011));
    EXPECT_EQ(d.last_error(),
              "Плата реле USBRelay4 QWERT (/dev/hidraw1): реле не в заданном положении: задано 1100, плата "
              "сообщает 1000 (реле 1..4)");
    b.stuck = 0;

    // A bit for a relay the board lacks: the relays it has are set, and the write says so.
    EXPECT_FALSE(d.write(888, 0b0100'0001));
    EXPECT_EQ(b.state, 0b0001);
    // Bit n belongs to connector pin n + 2, so the unserved bit 6 is reported as pin 8.
    EXPECT_EQ(d.last_error(), "Плата реле USBRelay4 QWERT (/dev/hidraw1): на плате 4 реле, нет выхода для пина 8");
    // Zero bits for relays 5 to 8 ask for nothing the board lacks, so the write succeeds on a
    // board with four.
    EXPECT_TRUE(d.write(888, 0));
    EXPECT_EQ(b.state, 0);
}

TEST(HidRelayDriver, ProductStringGivesTheRelayCountAndTheReportTheSerial) {
    // The name must be exactly USBRelay plus one digit from 1 to 8, in that letter case.
    // "USBRelay10" is refused and not read as 1 with something left over.
    const std::pair<const char*, std::optional<int>> products[] = {
        {"USBRelay1", 1}, {"USBRelay8", 8}, {"USBRelay0", std::nullopt}, {"USBRelay9", std::nullopt},
        {"USBRelay", std::nullopt}, {"USBRelay10", std::nullopt}, {"usbrelay2", std::nullopt}, {"", std::nullopt}};
    for (const auto& [product, count] : products) EXPECT_EQ(relay_count(product), count) << product;

    // In the report the serial takes the first five bytes and the relay states the last one. With
    // 0x81, relays 1 and 8 are on.
    EXPECT_EQ(decode_relay_report({'A', 'B', 'C', 'D', 'E', 0, 0, 0x81}).serial, "ABCDE");
    EXPECT_EQ(decode_relay_report({'A', 'B', 'C', 'D', 'E', 0, 0, 0x81}).relays, 0x81);
    // A zero byte ends the serial, so the D and E behind it are dropped.
    EXPECT_EQ(decode_relay_report({'A', 'B', 0, 'D', 'E', 0, 0, 0}).serial, "AB");
    // Unprintable bytes become question marks one for one, which keeps the length and makes the
    // serial fit to show in a message.
    EXPECT_EQ(decode_relay_report({'A', 0x07, 0xFF, 'D', 'E', 0, 0, 0}).serial, "A??DE");
}

// ---------------------------------------------------------------------------------------------
// gpio

TEST(GpioSpec, ParsesEightLinesOrSaysWhatIsWrong) {
    // Good specs and the exact complaint for each bad one. A "-" skips a bit and is stored as an
    // empty string, while an empty field between commas is an error. The L numbers in the messages
    // count from 0 like the bits, so the gap in "0,1,,3" is L2.
    struct Case {
        const char* text;
        std::string chip;
        std::array<std::string, 8> lines;
        std::string error;  // after "Неверный драйвер gpio:<text>: "
    } cases[] = {
        {"gpiochip0:0,1,2,3,4,5,6,7", "gpiochip0", {"0", "1", "2", "3", "4", "5", "6", "7"}, ""},
        {"/dev/gpiochip2:17,-,GPIO27,-,-,-,-,5", "/dev/gpiochip2", {"17", "", "GPIO27", "", "", "", "", "5"}, ""},
        {"0:-,-,-,-,-,-,-,3", "0", {"", "", "", "", "", "", "", "3"}, ""},
        {"gpiochip0:0,1,2", "", {}, "нужно восемь линий, указано 3"},
        {"gpiochip0:0,1,2,3,4,5,6,7,8", "", {}, "больше восьми линий"},
        {"gpiochip0:0,1,,3,4,5,6,7", "", {}, "пустая линия L2"},
        {"gpiochip0:0,1,2,3,4,5,6,1", "", {}, "линия 1 указана дважды (L1 и L7)"},
        {"gpiochip0:-,-,-,-,-,-,-,-", "", {}, "все восемь линий пропущены"},
        {"gpiochip0", "", {}, "нет чипа"},
        {":0,1,2,3,4,5,6,7", "", {}, "нет чипа"},
        {"gpiochip0:0, 1,2,3,4,5,6,7", "", {}, "пробел в линии L1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        GpioSpec spec;
        std::string error;
        // The parser must return true exactly when the row has no error text. After a failure only
        // the message is compared, and the spec's contents are not relied on.
        EXPECT_EQ(parse_gpio_spec(c.text, spec, error), c.error.empty());
        if (c.error.empty()) {
            EXPECT_EQ(spec.chip, c.chip);
            EXPECT_EQ(spec.lines, c.lines);
        } else {
            EXPECT_EQ(error, "Неверный драйвер gpio:" + std::string(c.text) + ": " + c.error +
                                 " (gpio:ЧИП:L0,L1,L2,L3,L4,L5,L6,L7, линия или -)");
        }
    }
}

TEST(GpioDriver, RequestsOnceWithTheFirstByteThenSetsInBulkLeavingSkippedLinesAlone) {
    auto w = std::make_shared<GpioWorld>();
    // The world hands out a reference to its chip, so what the driver does through the double can
    // be read here directly.
    GpioWorld::Chip& chip = w->chip("gpiochip0");
    chip.names["RELAY3"] = 22;
    chip.values[9] = 1;  // a line we are told to leave alone
    GpioSpec spec;
    std::string error;
    ASSERT_TRUE(parse_gpio_spec("gpiochip0:4,-,RELAY3,-,-,-,-,5", spec, error));
    GpioDriver d(spec, std::make_unique<GpioDouble>(w));
    EXPECT_EQ(d.name(), "gpio:gpiochip0:4,-,RELAY3,-,-,-,-,5");
    EXPECT_TRUE(chip.requests.empty()) << "nothing is requested before the first write";

    EXPECT_TRUE(d.write(888, 0b1000'0101)) << d.last_error();
    // One request covers all three lines, in bit order and not sorted by number, with the name
    // already resolved to 22.
    ASSERT_EQ(chip.requests, (std::vector<std::vector<unsigned>>{{4, 22, 5}}));
    EXPECT_EQ(chip.consumers.at(22), "tarnovit");
    EXPECT_EQ(chip.values, (std::map<unsigned, int>{{4, 1}, {5, 1}, {9, 1}, {22, 1}}));
    EXPECT_TRUE(d.write(888, 0b0000'0100));
    EXPECT_EQ(chip.values, (std::map<unsigned, int>{{4, 0}, {5, 0}, {9, 1}, {22, 1}}));
    EXPECT_EQ(chip.requests.size(), 1u);
}

TEST(GpioDriver, NamesTheLineOrTheHolderWhenTheRequestFails) {
    struct Case {
        const char* spec;
        std::function<void(GpioWorld::Chip&)> setup;
        std::string reason;
    } cases[] = {
        {"gpiochip0:0,1,2,3,4,5,6,40", nullptr, "Чип GPIO gpiochip0: нет линии 40 (L7), у чипа 32 линий"},
        {"gpiochip0:0,1,2,3,4,5,6,LED", nullptr, "Чип GPIO gpiochip0: нет линии с именем LED (L7)"},
        {"gpiochip0:0,1,2,3,4,5,6,LED", [](GpioWorld::Chip& c) { c.names["LED"] = 3; },
         "Чип GPIO gpiochip0: линия 3 указана дважды (L7)"},
        {"gpiochip0:0,1,2,3,4,5,6,7", [](GpioWorld::Chip& c) { c.consumers[6] = "spi0"; },
         "Чип GPIO gpiochip0: линии не выделяются как выходы: заняты другой программой (Device or resource "
         "busy); заняты линии 6 (spi0)"},
        {"gpiochip9:0,1,2,3,4,5,6,7", nullptr, "Чип GPIO gpiochip9: чип не найден (No such file or directory)"},
        {"gpiochip0:0,1,2,3,4,5,6,7", [](GpioWorld::Chip& c) { c.open_error = "нет доступа (Permission denied)"; },
         "Чип GPIO gpiochip0: нет доступа (Permission denied)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        auto w = std::make_shared<GpioWorld>();
        // gpiochip0 exists in every row, so the row for gpiochip9 fails because that chip is
        // absent and not because the world is empty.
        if (c.setup) c.setup(w->chip("gpiochip0"));
        else w->chip("gpiochip0");
        GpioSpec spec;
        std::string error;
        ASSERT_TRUE(parse_gpio_spec(c.spec, spec, error)) << error;
        GpioDriver d(spec, std::make_unique<GpioDouble>(w));
        EXPECT_FALSE(d.write(888, 1));
        EXPECT_EQ(d.last_error(), c.reason);
    }
}

// ---------------------------------------------------------------------------------------------
// The slots as the operator sees them

TEST(WatchedDriver, TellsEachChangeOnceAndDetailsNameBothSlots) {
    // A driver whose next outcome the test sets.
    auto owned = std::make_unique<doubles::RecordingDriver>("ftdi", "");
    // Moving the unique_ptr hands over ownership but leaves the object where it is, so d still
    // steers the driver once it belongs to first.
    doubles::RecordingDriver& d = *owned;
    std::vector<std::string> told;
    // The callback writes into told, which is declared earlier and therefore outlives the driver
    // that calls it.
    WatchedDriver first(1, std::move(owned), [&](const std::string& line) { told.push_back(line); });
    WatchedDriver second(2, std::make_unique<NullDriver>());
    EXPECT_EQ(first.last_ok(), std::nullopt);
    // rfind with position 0 compares only at the start of the text, so what follows the two slot
    // lines does not matter here.
    EXPECT_EQ(driver_details(first, second).rfind("Первый драйвер (ftdi): ещё не вызывался\nВторой драйвер (none): ещё не вызывался\n\n", 0), 0u);

    // News is a change of outcome or of reason: the same failure twice is told once, a failure
    // with another reason is told again, and a recovery gets a line of its own.
    struct Step {
        bool ok;
        const char* reason;
        std::vector<std::string> told;  // new lines after this write
    } steps[] = {
        {true, "", {}},  // working from the start is no news
        {false, "нет платы", {"первый драйвер (ftdi): нет платы"}},
        {false, "нет платы", {}},
        {false, "нет доступа", {"первый драйвер (ftdi): нет доступа"}},
        {true, "", {"первый драйвер (ftdi) снова работает"}},
        {true, "", {}},
        {false, "нет доступа", {"первый драйвер (ftdi): нет доступа"}},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.reason);
        told.clear();
        d.working = st.ok;
        d.reason = st.reason;
        EXPECT_EQ(first.write(888, 1), st.ok);
        EXPECT_EQ(told, st.told);
        EXPECT_EQ(first.last_ok(), st.ok);
    }
    // This write fails because the slot has no real driver. It is made so that the slot's line
    // changes from "not called yet" to that reason.
    second.write(888, 1);
    const std::string details = driver_details(first, second);
    // The slot lines end at the first blank line; the help text after it is checked by single
    // words below.
    EXPECT_EQ(details.substr(0, details.find("\n\n")),
              "Первый драйвер (ftdi): нет доступа\nВторой драйвер (none): драйвер не задан");
    EXPECT_NE(details.find("tarnovit --list-ports"), std::string::npos);
    EXPECT_NE(details.find("tarnovit-demo"), std::string::npos);  // a first start without outputs
}

// ---------------------------------------------------------------------------------------------
// --list-ports

TEST(OutputList, NamesEveryOutputWithItsSpecAndWhyAFoundOneCannotBeUsed) {
    // Builds small proc and dev trees in a temporary directory, so that the parallel ports can be
    // listed without any hardware: one usable, one without a device node, one in use by lp2.
    test::TempDir dir;
    const std::string proc = dir.file("proc"), dev = dir.file("dev");
    std::filesystem::create_directories(proc + "/parport0/devices");
    std::filesystem::create_directories(proc + "/parport1/devices");
    std::filesystem::create_directories(proc + "/parport2/devices");
    std::filesystem::create_directories(dev);
    test::write_file(proc + "/parport0/base-addr", "888\t1912\n");
    test::write_file(proc + "/parport0/devices/active", "none\n");
    test::write_file(proc + "/parport1/base-addr", "53264\t53248\n");  // a PCIe card, no /dev node
    test::write_file(proc + "/parport2/base-addr", "632\t1656\n");
    test::write_file(proc + "/parport2/devices/active", "lp2\n");
    // gpiochipX has no number after the prefix and must not appear in the list. These nodes are
    // empty files; what is said about the real chips comes from the double.
    for (const char* node : {"parport0", "parport2", "gpiochip0", "gpiochip1", "gpiochipX"}) test::write_file(dev + "/" + node, "");

    auto ftdi = std::make_shared<FtdiWorld>();
    // The second board has no serial and a problem, so it is listed with its reason but without a
    // --port1 line to copy.
    ftdi->boards = {{"A7XYZ"}, {""}};
    ftdi->boards[1].problem = "устройство USB не открывается: нет доступа";
    FtdiDouble ftdi_bus(ftdi);
    auto hid = std::make_shared<HidWorld>();
    // The keyboard is a HID device whose product name is not that of a relay board, so the list
    // leaves it out.
    hid->boards = {{"/dev/hidraw3", "USBRelay2", "QWERT"}, {"/dev/hidraw4", "Keyboard", ""}};
    HidDouble hid_bus(hid);
    auto gpio = std::make_shared<GpioWorld>();
    GpioWorld::Chip& c0 = gpio->chip("gpiochip0");
    // Ten lines with 2 and 3 taken leave exactly eight, so the suggested spec has to be
    // 0,1,4,5,6,7,8,9.
    c0.lines = 10;
    c0.label = "pinctrl-bcm2711";
    c0.consumers = {{2, "spi0"}, {3, "spi0"}};
    gpio->chip("gpiochip1").open_error = "нет доступа (группа gpio или правило udev, см. docs/wiring.md) (Permission denied)";

    OutputSearch where;
    where.proc_root = proc;
    where.dev_root = dev;
    where.ftdi = &ftdi_bus;
    where.hid = &hid_bus;
    where.gpio = [gpio] { return std::make_unique<GpioDouble>(gpio); };
    const std::string text = format_outputs(find_outputs(where));
    // The whole text is compared, so order, indentation and wording all count. Addresses appear in
    // decimal and hex, as 53264 and 0xd010, and the second number of base-addr is not shown.
    EXPECT_EQ(text,
              "Выходы этой машины (ДРАЙВЕР для --port1 / --port2 или port1 / port2 в [ports] файла tarnovit.conf):\n"
              "\n  Параллельный порт " + dev + "/parport0, адрес 888 (0x378)\n"
              "      --port1 ppdev\n"
              "\n  Параллельный порт " + dev + "/parport1, адрес 53264 (0xd010)\n"
              "      --port1 ppdev:" + dev + "/parport1\n"
              "      не годится: нет устройства " + dev + "/parport1: модуль ppdev не загружен (sudo modprobe ppdev)\n"
              "\n  Параллельный порт " + dev + "/parport2, адрес 632 (0x278)\n"
              "      --port1 ppdev:" + dev + "/parport2\n"
              "      не годится: порт занят: им пользуется lp2\n"
              "\n  Плата реле FTDI FT245R USB FIFO, серийный номер A7XYZ\n"
              "      --port1 ftdi:A7XYZ\n"
              "\n  Плата реле FTDI FT245R USB FIFO\n"
              "      не годится: устройство USB не открывается: нет доступа\n"
              "\n  Плата реле USB HID USBRelay2, 2 реле, серийный номер QWERT (/dev/hidraw3)\n"
              "      --port1 hidrelay:QWERT\n"
              "\n  Чип GPIO gpiochip0 [pinctrl-bcm2711], 10 линий\n"
              "      --port1 gpio:gpiochip0:0,1,4,5,6,7,8,9\n"
              "      заняты линии 2 (spi0), 3 (spi0)\n"
              "\n  Чип GPIO " + dev + "/gpiochip1\n"
              "      не годится: нет доступа (группа gpio или правило udev, см. docs/wiring.md) (Permission denied)\n");
    EXPECT_EQ(hid->boards[0].commands, 0) << "listing switches no relay";
    EXPECT_TRUE(c0.requests.empty()) << "listing requests no line";
}

TEST(OutputList, NothingFoundSaysSoAndAFailedSearchIsNamed) {
    test::TempDir dir;
    auto ftdi = std::make_shared<FtdiWorld>();
    // An empty list caused by a failed search must not look like an absence of boards, so this
    // reason is expected after the general text.
    ftdi->search_error = "нет доступа к шине USB (libftdi: libusb_init() failed, -3)";
    FtdiDouble ftdi_bus(ftdi);
    HidDouble hid_bus(std::make_shared<HidWorld>());
    OutputSearch where;
    where.proc_root = dir.file("none");
    where.dev_root = dir.file("none");
    where.ftdi = &ftdi_bus;
    where.hid = &hid_bus;
    EXPECT_EQ(format_outputs(find_outputs(where)),
              "Выходы не найдены: нет ни параллельного порта, ни плат реле FTDI или USB HID, ни чипов GPIO.\n"
              "Без оборудования: --port1 virtual:ФАЙЛ (файл виртуального порта, см. docs/wiring.md).\n"
              "\nПлаты реле FTDI: поиск на шине USB не удался: нет доступа к шине USB (libftdi: libusb_init() "
              "failed, -3)\n");
}

// ---------------------------------------------------------------------------------------------
// The real libraries on this machine: no board, no chip. A clear reason, no crash, and the same
// after a second try (the reopen path).

TEST(RealOutputLibraries, WithoutDevicesEveryDriverFailsWithItsReason) {
    // With a real chip present the gpio row would not get its expected reason, and the write below
    // could switch that machine's lines.
    if (std::filesystem::exists("/dev/gpiochip0")) GTEST_SKIP() << "this machine has a GPIO chip";
    struct Case {
        const char* spec;
        // Only the start of the reason is compared, because the rest may depend on what the search
        // came across.
        std::string reason_start;
    } cases[] = {
        {"ftdi", "Не найдена плата FTDI (FT245R / FT232R, USB 0403:6001)"},
        {"ftdi:A700XYZ", "Не найдена плата FTDI (FT245R / FT232R, USB 0403:6001)"},
        {"hidrelay", "Не найдена плата реле USB HID (USB 16c0:05df, USBRelayN)"},
        {"hidrelay:ABCDE", "Не найдена плата реле USB HID (USB 16c0:05df, USBRelayN) с серийным номером ABCDE"},
        {"gpio:gpiochip0:0,1,2,3,4,5,6,7", "Чип GPIO gpiochip0: чип не найден"},
        {"gpio:/nonexistent/gpiochip0:0,1,2,3,4,5,6,7", "Чип GPIO /nonexistent/gpiochip0: чип не найден"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        std::string error;
        // Building a driver from a valid spec succeeds without the device. The hardware is looked
        // for at the first write, which lets the program start before the board is plugged in.
        auto d = make_port_driver(c.spec, error);
        ASSERT_NE(d, nullptr) << error;
        EXPECT_EQ(d->name(), c.spec);
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_FALSE(d->write(888, 0x5A));
            const std::string reason = d->last_error();
            // A machine whose USB cannot be searched at all says that instead, and names the bus.
            if (reason.rfind("Платы ", 0) == 0) EXPECT_NE(reason.find("USB"), std::string::npos) << reason;
            else EXPECT_EQ(reason.substr(0, c.reason_start.size()), c.reason_start) << reason;
        }
    }
}

TEST(RealOutputLibraries, AFileThatIsNoChipIsRefused) {
    test::TempDir dir;
    test::write_file(dir.file("gpiochip7"), "not a chip");
    std::string error;
    // The path exists, so this reaches the check of what the file is. The rest of the reason is
    // left open and only the part that names the chip is compared.
    auto d = make_port_driver("gpio:" + dir.file("gpiochip7") + ":0,1,2,3,4,5,6,7", error);
    ASSERT_NE(d, nullptr) << error;
    EXPECT_FALSE(d->write(888, 1));
    EXPECT_EQ(d->last_error().rfind("Чип GPIO " + dir.file("gpiochip7") + ": ", 0), 0u) << d->last_error();
}


// ---------------------------------------------------------------------------------------------
// A real simulated chip, where the kernel offers gpio-sim (configfs); skipped elsewhere.

class GpioSim {
public:
    // Root of the kernel's gpio-sim configuration. The test below also checks for this directory
    // to decide whether it can run.
    static constexpr const char* kRoot = "/sys/kernel/config/gpio-sim";

    // The process id in the name keeps runs in parallel apart. The order matters: the line count
    // is set before the chip goes live, and the kernel's names for chip and device are read after
    // that.
    GpioSim() : dir_(std::string(kRoot) + "/tarnovit-" + std::to_string(::getpid())) {
        std::filesystem::create_directories(dir_ + "/gpio-bank0");
        put(dir_ + "/gpio-bank0/num_lines", "8");
        put(dir_ + "/live", "1");
        chip_ = get(dir_ + "/gpio-bank0/chip_name");
        device_ = get(dir_ + "/dev_name");
    }
    // Takes the chip out of service before removing its directories, the inner one first because
    // configfs does not remove a parent that still has it. The error_code overloads keep a failed
    // removal from throwing out of the destructor.
    ~GpioSim() {
        put(dir_ + "/live", "0");
        std::error_code ec;
        std::filesystem::remove(dir_ + "/gpio-bank0", ec);
        std::filesystem::remove(dir_, ec);
    }
    // A copy would name the same directory, and its destructor would take the chip away from the
    // first object.
    GpioSim(const GpioSim&) = delete;
    GpioSim& operator=(const GpioSim&) = delete;

    const std::string& chip() const { return chip_; }
    // Reads the levels from the simulator's sysfs files and not through the driver, so it is an
    // independent witness of what reached the lines.
    int byte() const {
        int b = 0;
        for (int line = 0; line < 8; ++line)
            b |= (get("/sys/devices/platform/" + device_ + "/" + chip_ + "/sim_gpio" + std::to_string(line) + "/value") == "1")
                 << line;
        return b;
    }

private:
    // The temporary stream is closed at the end of the statement, so the value has reached the
    // kernel before the next step starts.
    static void put(const std::string& path, const std::string& value) { std::ofstream(path) << value; }
    // Reading with >> drops the trailing newline. A file that cannot be opened gives an empty
    // string, which the test sees as an empty chip name.
    static std::string get(const std::string& path) {
        std::ifstream in(path);
        std::string v;
        in >> v;
        return v;
    }
    std::string dir_, chip_, device_;
};

TEST(GpioSimChip, TakesEveryByteHoldsTheLinesAndTheLastWrite) {
    if (!std::filesystem::exists(GpioSim::kRoot) || ::geteuid() != 0)
        GTEST_SKIP() << "gpio-sim is not offered here (kernel module and configfs, as root)";
    // Declared before the drivers and so destroyed after them: they let go of their lines before
    // the chip is taken down.
    GpioSim sim;
    ASSERT_FALSE(sim.chip().empty());
    std::string error;
    auto d = make_port_driver("gpio:" + sim.chip() + ":0,1,2,3,4,5,6,7", error);
    ASSERT_NE(d, nullptr) << error;
    // 0xA5 mixes set and clear bits in an order that is no simple run, then all off, all on, and
    // one more pattern to show that lines also drop after 0xFF.
    for (int byte : {0xA5, 0x00, 0xFF, 0x12}) {
        ASSERT_TRUE(d->write(888, std::uint8_t(byte))) << d->last_error();
        EXPECT_EQ(sim.byte(), byte);
    }
    // The lines are ours while we hold them.
    auto other = make_port_driver("gpio:" + sim.chip() + ":-,-,-,-,-,-,-,7", error);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(other->write(888, 0));
    EXPECT_NE(other->last_error().find("заняты линии 7 (tarnovit)"), std::string::npos) << other->last_error();
    // The direct write uses the lines the driver already holds, and the refused request of the
    // other driver has not disturbed them.
    EXPECT_TRUE(d->write_from_signal(888, 0x81));
    EXPECT_EQ(sim.byte(), 0x81);
}

TEST(LastWriteOfADyingProcess, OnlyGpioCanWriteWithoutItsLibrary) {
    // The USB boards' libraries allocate and lock: no write from a signal handler.
    auto ftdi = std::make_shared<FtdiWorld>();
    ftdi->boards = {{"A1"}};
    FtdiDriver f("", std::make_unique<FtdiDouble>(ftdi));
    // The board is open and working, so the refusal that follows comes from the kind of driver and
    // not from a closed device.
    ASSERT_TRUE(f.write(888, 1));
    EXPECT_FALSE(f.write_from_signal(888, 2));

    // GPIO: one ioctl on the request's descriptor, none before the lines are requested. The
    // double's descriptor is a plain file, which refuses the ioctl: the write says it failed.
    test::TempDir dir;
    test::write_file(dir.file("not-a-line"), "");
    auto w = std::make_shared<GpioWorld>();
    w->chip("gpiochip0");
    auto chip = std::make_unique<GpioDouble>(w);
    chip->fd = ::open(dir.file("not-a-line").c_str(), O_RDWR | O_CLOEXEC);
    // Kept in a local because chip is empty after the move into the driver, and the test closes
    // the descriptor itself.
    const int fd = chip->fd;
    GpioSpec spec;
    std::string error;
    ASSERT_TRUE(parse_gpio_spec("gpiochip0:0,1,2,3,4,5,6,7", spec, error));
    GpioDriver g(spec, std::move(chip));
    EXPECT_FALSE(g.write_from_signal(888, 1)) << "nothing requested yet";
    ASSERT_TRUE(g.write(888, 1));
    // Cleared so that the ENOTTY found below must come from this call. It is what ioctl reports on
    // a plain file, which shows that the call was really made.
    errno = 0;
    EXPECT_FALSE(g.write_from_signal(888, 2));
    EXPECT_EQ(errno, ENOTTY) << "the ioctl reached the descriptor";
    ::close(fd);
}

} // namespace
} // namespace tarnovit::port
