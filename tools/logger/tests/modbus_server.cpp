// A Modbus server for the logger's tests, on libmodbus (which ships none):
//
//   modbus_test_server tcp     listens on a free loopback port
//   modbus_test_server rtu     unit 1 on the master side of a new pseudo-terminal
//
// Prints "ready PORT" or "ready /dev/pts/N" on stdout once it serves, then answers until it is
// killed. Its registers (input and holding alike):
//   0: 785 (int16, 78.5 at scale 0.1)      1: -123 (int16)
//   10-11: 64.25 as float32, high word first   20-21: 64.25 as float32, low word first
//   30-31: 100000 as int32, high word first     40: 10132 (pressure, 1013.2 at scale 0.1)
// Registers 100 and up do not exist (an exception reply).

#include <modbus/modbus.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

void fill(modbus_mapping_t* map)
{
    for (uint16_t* registers : {map->tab_input_registers, map->tab_registers}) {
        registers[0] = 785;
        registers[1] = static_cast<uint16_t>(-123);
        float f = 64.25f;
        uint32_t bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        registers[10] = static_cast<uint16_t>(bits >> 16);
        registers[11] = static_cast<uint16_t>(bits);
        registers[20] = static_cast<uint16_t>(bits);
        registers[21] = static_cast<uint16_t>(bits >> 16);
        registers[30] = static_cast<uint16_t>(100000u >> 16);
        registers[31] = static_cast<uint16_t>(100000u);
        registers[40] = 10132;
    }
}

// Answers until a receive fails: the client went away (TCP), or, with `resync`, a frame was
// broken and the line is flushed to wait for the next (RTU).
void serve(modbus_t* ctx, modbus_mapping_t* map, bool resync)
{
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        const int n = modbus_receive(ctx, query);
        if (n > 0)
            modbus_reply(ctx, query, n, map);
        else if (n < 0 && !resync)
            return;
        else if (n < 0)
            modbus_flush(ctx);
    }
}

int serve_tcp(modbus_mapping_t* map)
{
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", 0);
    const int listener = ctx ? modbus_tcp_listen(ctx, 4) : -1;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (listener < 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::fprintf(stderr, "modbus_test_server: %s\n", modbus_strerror(errno));
        return 1;
    }
    std::printf("ready %d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    for (;;) {
        int listening = listener;
        const int client = modbus_tcp_accept(ctx, &listening);
        if (client < 0)
            return 1;
        serve(ctx, map, false);
        ::close(client);
    }
}

int serve_rtu(modbus_mapping_t* map)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::perror("modbus_test_server: pty");
        return 1;
    }
    const char* name = ::ptsname(master);
    // Held open so that the master never reads end-of-file between the client's opens; raw,
    // as the client will set it.
    const int held = ::open(name, O_RDWR | O_NOCTTY);
    termios raw{};
    if (held < 0 || ::tcgetattr(held, &raw) != 0) {
        std::perror("modbus_test_server: pty slave");
        return 1;
    }
    ::cfmakeraw(&raw);
    ::tcsetattr(held, TCSANOW, &raw);
    modbus_t* ctx = modbus_new_rtu(name, 9600, 'N', 8, 1);
    if (ctx == nullptr || modbus_set_slave(ctx, 1) != 0) {
        std::fprintf(stderr, "modbus_test_server: %s\n", modbus_strerror(errno));
        return 1;
    }
    modbus_set_socket(ctx, master);
    std::printf("ready %s\n", name);
    std::fflush(stdout);
    serve(ctx, map, true);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || (std::strcmp(argv[1], "tcp") != 0 && std::strcmp(argv[1], "rtu") != 0)) {
        std::fprintf(stderr, "usage: modbus_test_server tcp|rtu\n");
        return 2;
    }
    modbus_mapping_t* map = modbus_mapping_new(0, 0, 100, 100);
    if (map == nullptr)
        return 1;
    fill(map);
    return std::strcmp(argv[1], "tcp") == 0 ? serve_tcp(map) : serve_rtu(map);
}
