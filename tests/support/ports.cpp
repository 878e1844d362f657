/*
 * Finds free ports by binding each candidate on loopback and closing it again at once, so nothing
 * stays reserved for the caller. A shared atomic cursor gives each attempt its own block of
 * numbers, also when several threads ask together.
 */
#include "ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <random>

namespace testsupport {
namespace {

bool bindable(int type, uint16_t port)
{
    int fd = ::socket(AF_INET, type, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

bool bothFree(uint16_t port)
{
    return bindable(SOCK_STREAM, port) && bindable(SOCK_DGRAM, port);
}

// Successive calls in one process walk away from each other, so two servers
// started back to back never get the same port before either binds.
std::atomic<unsigned> g_cursor{0};

} // namespace

uint16_t freeLoopbackPortRange(int count)
{
    if (count < 1 || count > 1000)
        return 0;
    if (g_cursor.load() == 0) {
        std::random_device rd;
        unsigned expected = 0;
        // Zero means not yet seeded. If several threads see it, only one exchange succeeds and the
        // others go on from that thread's random start.
        g_cursor.compare_exchange_strong(expected, 20000 + rd() % 20000);
    }
    for (int attempt = 0; attempt < 2000; ++attempt) {
        unsigned base = g_cursor.fetch_add(static_cast<unsigned>(count));
        // Folds the cursor into 20000 to 59999, so 60005 becomes 20005.
        base = 20000 + (base - 20000) % 40000;
        if (base + static_cast<unsigned>(count) > 65535)
            continue;
        bool all = true;
        // One taken port rejects the whole block, and the next attempt starts behind it.
        for (int i = 0; i < count && all; ++i)
            all = bothFree(static_cast<uint16_t>(base + static_cast<unsigned>(i)));
        if (all)
            return static_cast<uint16_t>(base);
    }
    return 0;
}

uint16_t freeLoopbackPort()
{
    return freeLoopbackPortRange(1);
}

} // namespace testsupport
