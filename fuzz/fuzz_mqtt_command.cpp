// MQTT command messages: any topic and payload, retained or not, with remote stop allowed or not.
// Only a live "stop" on our own command topic, with remote stop allowed, may stop; every answer
// and log line stays one line of printable text. The same bytes as a broker address must parse or
// be refused without a crash.
#include "remote/MqttConfig.h"
#include "remote/MqttMessages.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnovit::remote;
    if (size < 1) return 0;
    const bool retained = data[0] & 1;
    const bool allow = data[0] & 2;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto cut = rest.find('\0');
    const std::string_view tail = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    const std::string topic = (data[0] & 4 ? "tarnovit/f/cmd/" : "") + std::string(rest.substr(0, cut));
    const std::string_view payload = tail;

    const CommandOutcome out = handle_command("tarnovit/f", topic, payload, retained, allow);
    if (out.action == CommandAction::Stop && (!allow || retained || topic != "tarnovit/f/cmd/stop")) std::abort();
    for (const std::string* text : {&out.answer, &out.log})
        for (unsigned char ch : *text)
            if (ch < 0x20) std::abort();
    if ((out.action == CommandAction::None) != out.answer.empty()) std::abort();

    BrokerAddress addr;
    std::string error;
    if (parse_broker_url(std::string(rest), addr, error) && (addr.host.empty() || addr.port < 1 || addr.port > 65535))
        std::abort();
    return 0;
}
