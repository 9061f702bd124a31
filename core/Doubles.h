#pragma once
// Stand-ins for what a controller meets outside itself, for runs where the real thing is absent:
// the tests, the scenario runner, the replay and the benchmarks. An output driver that takes the
// bytes and can be switched off, a logger launcher that records and can fail, and a message sink
// that keeps the boxes the operator would have seen.

#include "acquisition/ProgramLauncher.h"
#include "core/Services.h"
#include "port/PortDriver.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarnovit::doubles {

// Takes every byte while `working`, and keeps it in `written` when `keep`; a write refused gives
// `reason` as the driver's error.
struct RecordingDriver : port::PortDriver {
    explicit RecordingDriver(std::string name = "fake", std::string why = "test driver off")
        : label(std::move(name)), reason(std::move(why)) {}
    bool write(std::uint16_t, std::uint8_t byte) override {
        if (!working) return false;
        if (keep) written.push_back(byte);
        return true;
    }
    std::string last_error() const override { return reason; }
    std::string name() const override { return label; }

    bool working = true;
    bool keep = true;  // false for a long run that needs no bytes: nothing grows
    std::vector<std::uint8_t> written;
    std::string label, reason;
};

// Starts nothing: records each path while `working`, else fails with the operator's text and
// `reason`.
struct RecordingLauncher : acquisition::ProgramLauncher {
    explicit RecordingLauncher(std::string why = "test") : reason(std::move(why)) {}
    bool launch(const std::string& path, std::string& error) override {
        if (!working) {
            error = "Не удалось запустить \"" + path + "\": " + reason;
            return false;
        }
        launched.push_back(path);
        return true;
    }

    bool working = true;
    std::string reason;
    std::vector<std::string> launched;
};

// Counts every message box and keeps its text when `keep`.
struct RecordingSink : MessageSink {
    void show(const std::string& text) override {
        ++shown;
        if (keep) messages.push_back(text);
    }

    bool keep = true;  // false for a long run: only counted
    int shown = 0;
    std::vector<std::string> messages;
};

} // namespace tarnovit::doubles
