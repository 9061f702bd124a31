// HidBus over hidapi's hidraw backend.

#include "port/drivers/HidRelayDriver.h"

#include <hidapi/hidapi.h>

#include <cwchar>
#include <mutex>

namespace tarnovit::port {
namespace {

constexpr unsigned short kVendor = 0x16c0;
constexpr unsigned short kProduct = 0x05df;

std::string narrow(const wchar_t* w) {
    std::string out;
    if (!w) return out;
    for (; *w; ++w) out += (*w > 0 && *w < 0x80) ? static_cast<char>(*w) : '?';
    return out;
}

std::string error_of(hid_device* dev) {
    const std::string text = narrow(hid_error(dev));
    return text.empty() ? "hidapi: ошибка без описания" : "hidapi: " + text;
}

// hid_init is not reentrant and is needed once per process.
bool init_once(std::string& error) {
    static std::once_flag once;
    static int rc = 0;
    std::call_once(once, [] { rc = hid_init(); });
    if (rc != 0) error = "hidapi не инициализируется: " + error_of(nullptr);
    return rc == 0;
}

class HidapiBus final : public HidBus {
public:
    ~HidapiBus() override { close(); }

    bool enumerate(std::vector<HidRelayDevice>& devices, std::string& error) override {
        devices.clear();
        if (!init_once(error)) return false;
        // NULL is both "none" and a failure; without hidraw devices there is nothing to list.
        hid_device_info* list = hid_enumerate(kVendor, kProduct);
        for (hid_device_info* d = list; d; d = d->next) {
            HidRelayDevice dev;
            dev.path = d->path ? d->path : "";
            dev.product = narrow(d->product_string);
            dev.relays = relay_count(dev.product).value_or(0);
            devices.push_back(std::move(dev));
        }
        hid_free_enumeration(list);
        return true;
    }

    bool open(const std::string& path, std::string& error) override {
        close();
        if (!init_once(error)) return false;
        dev_ = hid_open_path(path.c_str());
        if (!dev_) error = error_of(nullptr);
        return dev_ != nullptr;
    }

    bool get_report(HidReport& report, std::string& error) override {
        // Report number 1 on these boards' single unnumbered report: hidraw then puts the board's
        // eight bytes at the start of the buffer.
        unsigned char buf[9] = {1};
        const int n = dev_ ? hid_get_feature_report(dev_, buf, sizeof buf) : -1;
        if (n < 8) {
            error = n < 0 ? error_of(dev_) : "короткий ответ платы (" + std::to_string(n) + " байт)";
            return false;
        }
        for (std::size_t i = 0; i < report.size(); ++i) report[i] = buf[i];
        return true;
    }

    bool send_report(const HidReport& report, std::string& error) override {
        unsigned char buf[9] = {0};  // report number 0, then the eight bytes
        for (std::size_t i = 0; i < report.size(); ++i) buf[i + 1] = report[i];
        if (dev_ && hid_send_feature_report(dev_, buf, sizeof buf) == static_cast<int>(sizeof buf)) return true;
        error = error_of(dev_);
        return false;
    }

    void close() override {
        if (dev_) hid_close(dev_);
        dev_ = nullptr;
    }

private:
    hid_device* dev_ = nullptr;
};

} // namespace

std::unique_ptr<HidBus> make_hidapi_bus() { return std::make_unique<HidapiBus>(); }

} // namespace tarnovit::port
