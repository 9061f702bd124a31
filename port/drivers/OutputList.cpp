/*
 * Builds the list of outputs the machine offers and turns it into text for the operator.
 * find_outputs() searches in a fixed order, parallel ports, FTDI boards, HID relay boards, GPIO
 * chips, and each search appends to the same OutputList, so that order is also the printed one. An
 * output that is found but cannot be used stays in the list with its problem, while a USB search
 * that fails as a whole leaves a line in failed_searches and the other searches go on.
 * format_outputs() only reads the finished list.
 */
#include "port/drivers/OutputList.h"

#include "core/DocDir.h"

#include "port/PortWriter.h"
#include "port/drivers/PpdevDriver.h"
#include "port/drivers/SystemReason.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace tarnovit::port {
namespace {

namespace fs = std::filesystem;

// Entries "<prefix>N" of a directory, by N.
std::vector<std::pair<unsigned, std::string>> numbered(const std::string& dir, const std::string& prefix) {
    std::vector<std::pair<unsigned, std::string>> out;
    std::error_code ec;
    // The error_code forms do not throw: a missing or unreadable directory gives an empty result,
    // the same as one without matching entries.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size()) continue;
        unsigned n = 0;
        const char* b = name.data() + prefix.size();
        const char* e = name.data() + name.size();
        // The rest of the name must be digits to its end, so "parport0" is taken and "parport0x"
        // is not.
        if (auto [p, err] = std::from_chars(b, e, n); err == std::errc{} && p == e) out.emplace_back(n, name);
    }
    // Sorts by the number first, which puts parport2 before parport10.
    std::sort(out.begin(), out.end());
    return out;
}

std::string first_word(const std::string& path) {
    std::ifstream in(path);
    std::string w;
    in >> w;
    return w;
}

std::string access_problem(const std::string& device, const std::string& who) {
    // Checks the permissions without opening the device, so listing does not disturb a port in
    // use.
    if (::access(device.c_str(), R_OK | W_OK) == 0) return "";
    const int err = errno;
    return detail::with_reason("нет доступа к " + device + " (" + who + ", см. " TARNOVIT_DOC_DIR "wiring.md)", err);
}

void parallel_ports(const OutputSearch& where, OutputList& list) {
    std::string unused;
    // The port the driver itself would choose for a bare "ppdev": the lowest-numbered one at
    // kPortAddress. Finding none is no error here, so the text is dropped.
    const auto at_888 = PpdevDriver::find_device(where.proc_root, where.dev_root, kPortAddress, unused);
    for (const auto& [n, name] : numbered(where.proc_root, "parport")) {
        const std::string base_text = first_word(where.proc_root + "/" + name + "/base-addr");
        // Stays 0 when base-addr is missing or does not start with a number; "888" gives 888,
        // shown as 0x378.
        unsigned base = 0;
        std::from_chars(base_text.data(), base_text.data() + base_text.size(), base);
        const std::string device = where.dev_root + "/" + name;
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", base);
        FoundOutput o;
        o.what = "Параллельный порт " + device + ", адрес " + std::to_string(base) + " (" + hex + ")";
        // A second port at the same address is not the one a bare "ppdev" opens, so it gets its
        // device path in the spec.
        o.spec = at_888 && *at_888 == device ? "ppdev" : "ppdev:" + device;
        if (!fs::exists(device))
            o.problem = "нет устройства " + device + ": модуль ppdev не загружен (sudo modprobe ppdev)";
        else
            o.problem = access_problem(device, "группа lp");
        // The holder is reported only when nothing else is wrong, so a missing device or a lack of
        // access keeps its own message.
        if (const std::string active = first_word(where.proc_root + "/" + name + "/devices/active");
            o.problem.empty() && !active.empty() && active != "none")
            o.problem = "порт занят: им пользуется " + active;
        list.found.push_back(std::move(o));
    }
}

void ftdi_boards(FtdiBus& bus, OutputList& list) {
    std::vector<FtdiBoard> boards;
    std::string why;
    if (!bus.find(boards, why)) {
        list.failed_searches.push_back("Платы реле FTDI: поиск на шине USB не удался: " + why);
        return;
    }
    for (const FtdiBoard& b : boards) {
        FoundOutput o;
        o.what = "Плата реле FTDI" + (b.description.empty() ? "" : " " + b.description) +
                 (b.serial.empty() ? "" : ", серийный номер " + b.serial);
        // A bare "ftdi" names no board, so it is offered only when a single one was found. With
        // two boards, one lacking a serial number, that one gets an empty spec.
        o.spec = !b.serial.empty() ? "ftdi:" + b.serial : boards.size() == 1 ? "ftdi" : "";
        o.problem = b.problem;
        list.found.push_back(std::move(o));
    }
}

void hid_boards(HidBus& bus, OutputList& list) {
    std::string why;
    const std::vector<HidRelayBoard> boards = find_relay_boards(bus, why);
    // Failure is told by the text, not by an empty vector, which may just mean that no board is
    // connected.
    if (!why.empty()) {
        list.failed_searches.push_back("Платы реле USB HID: поиск не удался: " + why);
        return;
    }
    for (const HidRelayBoard& b : boards) {
        FoundOutput o;
        o.what = "Плата реле USB HID " + b.device.product + ", " + std::to_string(b.device.relays) + " реле" +
                 (b.serial.empty() ? "" : ", серийный номер " + b.serial) + " (" + b.device.path + ")";
        // Same rule as for the FTDI boards: the serial number if it was read, the bare name only
        // for a single board.
        o.spec = !b.serial.empty() ? "hidrelay:" + b.serial : boards.size() == 1 ? "hidrelay" : "";
        o.problem = b.problem;
        list.found.push_back(std::move(o));
    }
}

void gpio_chips(const OutputSearch& where, OutputList& list) {
    for (const auto& [n, name] : numbered(where.dev_root, "gpiochip")) {
        const std::string device = where.dev_root + "/" + name;
        std::unique_ptr<GpioChip> chip = where.gpio ? where.gpio() : make_libgpiod_chip();
        FoundOutput o;
        std::string why;
        if (!chip->open(device, why)) {
            o.what = "Чип GPIO " + device;
            o.problem = why;
            list.found.push_back(std::move(o));
            continue;
        }
        const unsigned lines = chip->num_lines();
        o.what = "Чип GPIO " + chip->chip_name() + (chip->label().empty() ? "" : " [" + chip->label() + "]") + ", " +
                 std::to_string(lines) + " линий";
        // The spec takes the first eight free lines; the operator edits it to the wired ones.
        std::string spec, used;
        int free_taken = 0;
        for (unsigned line = 0; line < lines; ++line) {
            const std::string holder = chip->consumer(line);
            if (!holder.empty()) used += (used.empty() ? "" : ", ") + std::to_string(line) + " (" + holder + ")";
            else if (free_taken < 8) spec += (free_taken++ ? "," : "") + std::to_string(line);
        }
        chip->close();
        // Fills the spec up to eight places: "0,2,3" becomes "0,2,3,-,-,-,-,-". With no free line
        // the loop is skipped, and the empty spec is reported as a problem below.
        for (; free_taken > 0 && free_taken < 8; ++free_taken) spec += ",-";
        if (spec.empty()) o.problem = "все линии заняты";
        else o.spec = "gpio:" + name + ":" + spec;
        if (!used.empty()) o.note = "заняты линии " + used;
        list.found.push_back(std::move(o));
    }
}

} // namespace

OutputList find_outputs(const OutputSearch& where) {
    OutputList list;
    parallel_ports(where, list);
    // A bus given by the caller is used but not owned. Otherwise one is made here, and the local
    // pointer keeps it alive during the search.
    std::unique_ptr<FtdiBus> own_ftdi = where.ftdi ? nullptr : make_libftdi_bus();
    ftdi_boards(where.ftdi ? *where.ftdi : *own_ftdi, list);
    std::unique_ptr<HidBus> own_hid = where.hid ? nullptr : make_hidapi_bus();
    hid_boards(where.hid ? *where.hid : *own_hid, list);
    gpio_chips(where, list);
    return list;
}

std::string format_outputs(const OutputList& list) {
    std::string out;
    if (list.found.empty()) {
        out = "Выходы не найдены: нет ни параллельного порта, ни плат реле FTDI или USB HID, ни чипов GPIO.\n"
              "Без оборудования: --port1 virtual:ФАЙЛ (файл виртуального порта, см. " TARNOVIT_DOC_DIR "wiring.md).\n";
    } else {
        out = "Выходы этой машины (ДРАЙВЕР для --port1 / --port2 или port1 / port2 в [ports] файла "
              "tarnovit.conf):\n";
        for (const FoundOutput& o : list.found) {
            out += "\n  " + o.what + "\n";
            // The spec is printed even beside a problem, so the operator knows what to enter once
            // the cause is removed.
            if (!o.spec.empty()) out += "      --port1 " + o.spec + "\n";
            if (!o.note.empty()) out += "      " + o.note + "\n";
            if (!o.problem.empty()) out += "      не годится: " + o.problem + "\n";
        }
    }
    // Printed after an empty list as well, since a failed search may be why nothing was found.
    for (const std::string& f : list.failed_searches) out += "\n" + f + "\n";
    return out;
}

} // namespace tarnovit::port
