#include "port/drivers/BoardChoice.h"

namespace tarnovit::port::detail {
namespace {

std::string listed(const std::vector<std::string>& serials) {
    std::string out;
    for (const std::string& s : serials) out += (out.empty() ? "" : ", ") + (s.empty() ? std::string("без номера") : s);
    return out;
}

} // namespace

BoardChoice choose_board(const std::vector<std::string>& serials, const std::string& wanted,
                         const std::string& kind, const std::string& spec) {
    const std::string next = "; подключённые выходы покажет tarnovit --list-ports";
    const std::string with_serial = wanted.empty() ? "" : " с серийным номером " + wanted;
    if (serials.empty()) return {0, "Не найдена плата " + kind + with_serial + next};
    if (wanted.empty()) {
        if (serials.size() == 1) return {0, ""};
        return {0, "Найдено плат " + kind + ": " + std::to_string(serials.size()) + " (" + listed(serials) +
                       "); выберите одну: " + spec + ":СЕРИЙНЫЙ_НОМЕР"};
    }
    for (std::size_t i = 0; i < serials.size(); ++i)
        if (serials[i] == wanted) return {i, ""};
    return {0, "Не найдена плата " + kind + with_serial + " (найдены: " + listed(serials) + ")" + next};
}

} // namespace tarnovit::port::detail
