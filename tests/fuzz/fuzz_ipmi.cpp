// Feeds arbitrary controller answers to the IPMI transport: the socket frames, the
// completion code, the transfer responses and the door-bell text. The first input
// byte picks a TQV transfer (even) or a door-bell read (odd); the rest is the byte
// stream the controller sends back, after which it closes its side.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "engine/zuvipmi.h"
#include "foundation/zuvTestHook.h"
#include "tests/support/testRoot.h"

namespace {

std::string g_socket;
int g_listen = -1;

void setUp()
{
    // The host root lives as long as the process, in the test's temporary folder.
    static zuvtest::TestRoot root;
    root.mkdirs("/dev");
    root.write("/etc/config/kvo/zuv/zuv.conf",
               R"({"LoggingLevel": "Error", "EnableDebugLog": "false",
                   "ZUVLogLocation": "/var/log/zuv/zuv.log",
                   "DebugLogLocation": "/var/log/zuv/zuv-debug.log"})");
    g_socket = root.at("/dev/ipmi0");
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    if (g_socket.size() >= sizeof(sa.sun_path))
        abort(); // a temporary folder too deep for a socket path
    memcpy(sa.sun_path, g_socket.c_str(), g_socket.size());
    g_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (g_listen < 0 || bind(g_listen, reinterpret_cast<struct sockaddr*>(&sa), sizeof(sa)) != 0 ||
        listen(g_listen, 4) != 0)
        abort();
    zuvTestHook::setWaitDivisor(1000000); // no pauses after a transfer
}

// One connection: wait for the first request, send the whole answer stream, close
// the sending side and read until the transport lets go.
void serve(const uint8_t* bytes, size_t len)
{
    int fd = accept(g_listen, nullptr, nullptr);
    if (fd < 0)
        return;
    char buf[512];
    if (read(fd, buf, sizeof(buf)) > 0 && len > 0) {
        size_t off = 0;
        while (off < len) {
            ssize_t n = send(fd, bytes + off, len - off, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            off += static_cast<size_t>(n);
        }
    }
    shutdown(fd, SHUT_WR);
    while (read(fd, buf, sizeof(buf)) > 0) {
    }
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (g_listen < 0)
        setUp();
    if (size == 0)
        return 0;
    bool doorBell = (data[0] & 1) != 0;
    std::thread controller(serve, data + 1, size - 1);
    {
        ipmi::IPMIUtils handle;
        if (doorBell) {
            (void)handle.checkIPMIDBRequest();
        } else {
            ipmi::uchar status = 0, exitStatus = 0;
            (void)handle.TQV_CLI_Exec("WriteInventory", std::string(150, 'x'), &status,
                                      &exitStatus);
        }
    }
    controller.join();
    return 0;
}
