// Socket layer, clock and name resolution of the platform: dual-stack IPv6
// UDP sockets, IPv4 peers as ::ffff:a.b.c.d.

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "engine/enet/enet.h"

// Send and receive cast arrays of ENetBuffer to iovec without copying. This checks the size only;
// pointer and length must also stand in iovec's order.
static_assert(sizeof(ENetBuffer) == sizeof(struct iovec), "ENetBuffer must match iovec");

// Milliseconds cut to 32 bits, which wrap after about 49.7 days, so times have to be compared by
// their difference, not by which is larger.
uint32_t enet_time_get()
{
    // Monotonic: a wall-clock step must not fire or stall every time-out.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened before the multiplication so that the product cannot overflow 32 bits first; 5 s and
    // 250000000 ns give 5250.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + ts.tv_nsec / 1000000);
}

uint32_t enet_host_random_seed() { return static_cast<uint32_t>(time(nullptr)); }

namespace {
// A null address becomes the wildcard address with port 0. Clearing the struct first also zeroes
// the flow and scope fields, which ENetAddress does not supply here.
void toSockaddr(const ENetAddress* address, sockaddr_in6* sin)
{
    std::memset(sin, 0, sizeof(*sin));
    sin->sin6_family = AF_INET6;
    if (address) {
        std::memcpy(&sin->sin6_addr, address->host, 16);
        sin->sin6_port = htons(address->port);
    } else {
        sin->sin6_addr = in6addr_any;
    }
}

void fromSockaddr(const sockaddr_storage* ss, ENetAddress* address)
{
    std::memset(address->host, 0, 16);
    address->port = 0;
    if (ss->ss_family == AF_INET6) {
        const sockaddr_in6* sin = reinterpret_cast<const sockaddr_in6*>(ss);
        std::memcpy(address->host, &sin->sin6_addr, 16);
        address->port = ntohs(sin->sin6_port);
    } else if (ss->ss_family == AF_INET) {
        const sockaddr_in* sin = reinterpret_cast<const sockaddr_in*>(ss);
        address->host[10] = 0xFF;
        address->host[11] = 0xFF;
        std::memcpy(address->host + 12, &sin->sin_addr, 4);
        address->port = ntohs(sin->sin_port);
    }
}
} // namespace

// The port is kept in host order; toSockaddr swaps it when the address is used.
void enet_address_set_ipv4(ENetAddress* address, uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port)
{
    std::memset(address->host, 0, 16);
    address->host[10] = 0xFF;
    address->host[11] = 0xFF;
    address->host[12] = a;
    address->host[13] = b;
    address->host[14] = c;
    address->host[15] = d;
    address->port = port;
}

// Takes the first IPv6 or IPv4 entry in the resolver's order, preferring neither family. The port
// is left as it was, and on -1 the whole address is. The look-up can block on the network.
int enet_address_set_host(ENetAddress* address, const char* hostName)
{
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    addrinfo* result = nullptr;
    if (getaddrinfo(hostName, nullptr, &hints, &result) != 0)
        return -1;
    for (addrinfo* r = result; r; r = r->ai_next) {
        if (r->ai_family == AF_INET6 && r->ai_addrlen >= sizeof(sockaddr_in6)) {
            std::memcpy(address->host, &reinterpret_cast<sockaddr_in6*>(r->ai_addr)->sin6_addr, 16);
            // Freed only after the copy, because r points into this list; each way out of the
            // function past a successful look-up has to release it once.
            freeaddrinfo(result);
            return 0;
        }
        if (r->ai_family == AF_INET && r->ai_addrlen >= sizeof(sockaddr_in)) {
            std::memset(address->host, 0, 10);
            address->host[10] = 0xFF;
            address->host[11] = 0xFF;
            std::memcpy(address->host + 12, &reinterpret_cast<sockaddr_in*>(r->ai_addr)->sin_addr, 4);
            freeaddrinfo(result);
            return 0;
        }
    }
    freeaddrinfo(result);
    in6_addr parsed;
    if (inet_pton(AF_INET6, hostName, &parsed) != 1)
        return -1;
    std::memcpy(address->host, &parsed, 16);
    return 0;
}

// Mapped addresses are recognised by their 12-byte prefix and printed in dotted IPv4 form. A
// buffer too small for the text gives -1; INET6_ADDRSTRLEN bytes hold either form.
int enet_address_get_host_ip(const ENetAddress* address, char* hostName, size_t nameLength)
{
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    const char* r;
    if (std::memcmp(address->host, mapped, 12) == 0)
        r = inet_ntop(AF_INET, address->host + 12, hostName, static_cast<socklen_t>(nameLength));
    else
        r = inet_ntop(AF_INET6, address->host, hostName, static_cast<socklen_t>(nameLength));
    return r ? 0 : -1;
}

// Whether the new socket also takes IPv4 depends on the system default until
// ENET_SOCKOPT_IPV6_V6ONLY is set to 0, which has to happen before the bind.
ENetSocket enet_socket_create(ENetSocketType type)
{
    return socket(AF_INET6, type == ENET_SOCKET_TYPE_DATAGRAM ? SOCK_DGRAM : SOCK_STREAM, 0);
}

// With a null address or port 0 the system picks the port; enet_socket_get_address then tells
// which.
int enet_socket_bind(ENetSocket socket, const ENetAddress* address)
{
    sockaddr_in6 sin;
    toSockaddr(address, &sin);
    return bind(socket, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
}

int enet_socket_get_address(ENetSocket socket, ENetAddress* address)
{
    sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&ss), &len) == -1)
        return -1;
    fromSockaddr(&ss, address);
    return 0;
}

// An option without a case keeps the initial -1 and so reports failure.
int enet_socket_set_option(ENetSocket socket, ENetSocketOption option, int value)
{
    int result = -1;
    switch (option) {
    case ENET_SOCKOPT_NONBLOCK: {
        int flags = fcntl(socket, F_GETFL);
        if (flags == -1)
            return -1;
        // F_SETFL replaces the whole set of status flags, so the current ones are read first and
        // only the non-blocking bit is changed.
        result = fcntl(socket, F_SETFL, value ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
        break;
    }
    case ENET_SOCKOPT_BROADCAST:
        result = setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &value, sizeof(int));
        break;
    case ENET_SOCKOPT_RCVBUF:
        result = setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &value, sizeof(int));
        break;
    case ENET_SOCKOPT_SNDBUF:
        result = setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &value, sizeof(int));
        break;
    case ENET_SOCKOPT_REUSEADDR:
        result = setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &value, sizeof(int));
        break;
    case ENET_SOCKOPT_RCVTIMEO:
    case ENET_SOCKOPT_SNDTIMEO: {
        timeval tv;
        // Milliseconds split into seconds and microseconds: 1500 becomes 1 s and 500000 us. Zero
        // means no time-out at all.
        tv.tv_sec = value / 1000;
        tv.tv_usec = (value % 1000) * 1000;
        result = setsockopt(socket, SOL_SOCKET, option == ENET_SOCKOPT_RCVTIMEO ? SO_RCVTIMEO : SO_SNDTIMEO,
                            &tv, sizeof(tv));
        break;
    }
    case ENET_SOCKOPT_NODELAY:
        result = setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(int));
        break;
    case ENET_SOCKOPT_IPV6_V6ONLY:
        result = setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &value, sizeof(int));
        break;
    }
    return result == -1 ? -1 : 0;
}

void enet_socket_destroy(ENetSocket socket)
{
    if (socket != ENET_SOCKET_NULL)
        close(socket);
}

// Returns the bytes sent, 0 when the socket would block and -1 on other errors. A null address
// sends to the peer the socket is connected to.
int enet_socket_send(ENetSocket socket, const ENetAddress* address, const ENetBuffer* buffers, size_t bufferCount)
{
    sockaddr_in6 sin;
    msghdr msg;
    std::memset(&msg, 0, sizeof(msg));
    if (address) {
        toSockaddr(address, &sin);
        msg.msg_name = &sin;
        msg.msg_namelen = sizeof(sin);
    }
    // The cast drops const only because msghdr has no const form; sendmsg does not write to the
    // buffers.
    msg.msg_iov = reinterpret_cast<iovec*>(const_cast<ENetBuffer*>(buffers));
    msg.msg_iovlen = bufferCount;
    // Without MSG_NOSIGNAL, sending on a stream whose peer has closed would raise SIGPIPE, which
    // ends the process by default.
    ssize_t sent = sendmsg(socket, &msg, MSG_NOSIGNAL);
    if (sent == -1)
        return errno == EWOULDBLOCK || errno == EAGAIN ? 0 : -1;
    return static_cast<int>(sent);
}

// Returns 0 when nothing is waiting, and the sender's address is written only when something was
// received.
int enet_socket_receive(ENetSocket socket, ENetAddress* address, ENetBuffer* buffers, size_t bufferCount)
{
    sockaddr_storage ss;
    msghdr msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.msg_name = &ss;
    msg.msg_namelen = sizeof(ss);
    msg.msg_iov = reinterpret_cast<iovec*>(buffers);
    msg.msg_iovlen = bufferCount;
    ssize_t received = recvmsg(socket, &msg, MSG_NOSIGNAL);
    if (received == -1)
        return errno == EWOULDBLOCK || errno == EAGAIN ? 0 : -1;
    // The datagram was longer than the buffers together and its rest is gone, so it is reported as
    // an error instead of passing on a part.
    if (msg.msg_flags & MSG_TRUNC)
        return -1;
    if (address)
        fromSockaddr(&ss, address);
    return static_cast<int>(received);
}

// `condition` holds the events to wait for on entry and those that occurred on return; a time-out
// returns 0 with no event set. On -1 it is unchanged.
int enet_socket_wait(ENetSocket socket, uint32_t* condition, uint32_t timeout)
{
    // poll instead of select: a descriptor above FD_SETSIZE must not write
    // past an fd_set.
    pollfd pfd;
    pfd.fd = socket;
    pfd.events = 0;
    pfd.revents = 0;
    if (*condition & ENET_SOCKET_WAIT_SEND)
        pfd.events |= POLLOUT;
    if (*condition & ENET_SOCKET_WAIT_RECEIVE)
        pfd.events |= POLLIN;
    // poll takes a signed int and waits forever on a negative one, so 0xFFFFFFFF is capped to
    // 2147483647 ms.
    int result = poll(&pfd, 1, static_cast<int>(timeout > 0x7FFFFFFFu ? 0x7FFFFFFFu : timeout));
    if (result < 0) {
        if (errno == EINTR && (*condition & ENET_SOCKET_WAIT_INTERRUPT)) {
            *condition = ENET_SOCKET_WAIT_INTERRUPT;
            return 0;
        }
        return -1;
    }
    *condition = ENET_SOCKET_WAIT_NONE;
    if (result == 0)
        return 0;
    if (pfd.revents & POLLOUT)
        *condition |= ENET_SOCKET_WAIT_SEND;
    // poll reports errors and hang-ups even when not asked for. Passing them on as receivable lets
    // the next receive call fetch the error, so this event can appear when only sending was
    // requested.
    if (pfd.revents & (POLLIN | POLLERR | POLLHUP))
        *condition |= ENET_SOCKET_WAIT_RECEIVE;
    return 0;
}
