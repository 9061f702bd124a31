// FtdiBus over libftdi1 (libusb underneath).

#include "port/drivers/FtdiDriver.h"

#include "core/DocDir.h"

#include <libftdi1/ftdi.h>

#include <string_view>

namespace tarnovit::port {
namespace {

constexpr int kVendor = 0x0403;
constexpr int kProduct = 0x6001;  // FT232R and FT245R

// libftdi's own texts are English and name libusb calls; say what they mean for the operator and
// keep the original in brackets.
std::string reason(ftdi_context* ctx, int code) {
    // The context keeps the text of its last failed call, so it is copied here, before libftdi is
    // called again.
    const std::string text = ctx ? ftdi_get_error_string(ctx) : "";
    const std::string tail = " (libftdi: " + text + ", " + std::to_string(code) + ")";
    const auto has = [&](std::string_view s) { return text.find(s) != std::string::npos; };
    if (has("libusb_init")) return "нет доступа к шине USB" + tail;
    if (has("libusb_open") || has("usb_open")) return "устройство USB не открывается: нет доступа (правило udev, см. " TARNOVIT_DOC_DIR "wiring.md)" + tail;
    if (has("claim")) return "плату держит другая программа или драйвер" + tail;
    if (has("device unavailable") || has("usb device unavailable")) return "плата отключена" + tail;
    return "ошибка" + tail;
}

// Holds one libftdi context and the device list of the last search. open() picks a board by its
// position in that list, so find() has to come first and the list must outlive it.
class LibFtdiBus final : public FtdiBus {
public:
    LibFtdiBus() : ctx_(ftdi_new()) {}
    ~LibFtdiBus() override {
        // The context goes last: closing the device needs it, and the list holds references to USB
        // devices that belong to its libusb session.
        close();
        if (list_) ftdi_list_free(&list_);
        if (ctx_) ftdi_free(ctx_);
    }
    LibFtdiBus(const LibFtdiBus&) = delete;
    LibFtdiBus& operator=(const LibFtdiBus&) = delete;

    bool find(std::vector<FtdiBoard>& boards, std::string& error) override {
        boards.clear();
        if (!ctx_) {
            error = "libftdi не инициализируется (нет памяти или libusb)";
            return false;
        }
        // A new search drops the old list, so boards from an earlier find() no longer have valid
        // positions. ftdi_list_free also nulls the pointer.
        if (list_) ftdi_list_free(&list_);
        const int n = ftdi_usb_find_all(ctx_, &list_, kVendor, kProduct);
        if (n < 0) {
            error = reason(ctx_, n);
            return false;
        }
        int index = 0;
        for (ftdi_device_list* d = list_; d; d = d->next, ++index) {
            char description[128] = {}, serial[128] = {};
            FtdiBoard b;
            b.index = index;
            // A board whose strings cannot be read is still pushed, with its problem, so each
            // index keeps matching its list node.
            const int rc = ftdi_usb_get_strings(ctx_, d->dev, nullptr, 0, description, sizeof description, serial,
                                                sizeof serial);
            if (rc < 0) {
                b.problem = reason(ctx_, rc);
            } else {
                b.description = description;
                b.serial = serial;
            }
            boards.push_back(std::move(b));
        }
        return true;
    }

    bool open(const FtdiBoard& board, std::string& error) override {
        close();
        ftdi_device_list* d = list_;
        // Index 2 steps over two nodes; d ends null when the list is shorter or no search has
        // filled it.
        for (int i = 0; d && i < board.index; ++i) d = d->next;
        if (!d) {
            error = "плата исчезла после поиска";
            return false;
        }
        if (const int rc = ftdi_usb_open_dev(ctx_, d->dev); rc < 0) {
            error = reason(ctx_, rc);
            return false;
        }
        // Set before the mode switch, so that close() in the failure branch below really closes
        // the device.
        open_ = true;
        // Mask 0xFF makes all eight data pins outputs, so one written byte sets all of them.
        if (const int rc = ftdi_set_bitmode(ctx_, 0xFF, BITMODE_BITBANG); rc < 0) {
            error = "режим bit-bang не включается: " + reason(ctx_, rc);
            close();
            return false;
        }
        return true;
    }

    bool write(std::uint8_t byte, std::string& error) override {
        unsigned char data = byte;
        const int rc = ftdi_write_data(ctx_, &data, 1);
        if (rc == 1) return true;
        // A count of 0 is not a libftdi error, so there is no library text to quote for it.
        error = rc < 0 ? reason(ctx_, rc) : "плата не приняла байт";
        return false;
    }

    void close() override {
        // The list is kept, so open() can follow without a new search.
        if (open_) ftdi_usb_close(ctx_);
        open_ = false;
    }

private:
    ftdi_context* ctx_;
    ftdi_device_list* list_ = nullptr;
    bool open_ = false;
};

} // namespace

std::unique_ptr<FtdiBus> make_libftdi_bus() { return std::make_unique<LibFtdiBus>(); }

} // namespace tarnovit::port
