// owserver's replies as they come off the socket: any bytes give one reply or a refusal, never a
// read past what was given, and a reply's data never exceeds the payload bound.
#include "tools/logger/Owserver.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnovit::logger::owserver;
    std::size_t at = 0;
    const Reply reply = read_reply([&](char* into, std::size_t n) {
        if (size - at < n) return false;
        std::memcpy(into, data + at, n);
        at += n;
        return true;
    }, 4096);
    if (reply.ok && reply.data.size() > 4096) std::abort();
    parse_value(reply.data);
    parse_directory(reply.data);
    return 0;
}
