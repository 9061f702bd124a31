// tarnovit.conf reader: any bytes parse without a crash, and what text() writes reads back the same.
#include "settings/TarnovitConf.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tarnovit::settings::TarnovitConf;
    std::vector<tarnovit::settings::ConfError> errors;
    const TarnovitConf c = TarnovitConf::parse(std::string_view(reinterpret_cast<const char*>(data), size), errors);
    std::vector<tarnovit::settings::ConfError> again;
    const TarnovitConf back = TarnovitConf::parse(c.text(), again);
    if (!again.empty() || back.values() != c.values()) std::abort();
    return 0;
}
