// The wire format byte by byte: the checksum's check values, the datagrams our
// host sends for every command, and a table of malformed datagrams that must
// be dropped without effect.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/enet/enet.h"
#include "tests/engine/enet/enet_fixture.h"

using namespace enettest;
using Bytes = std::vector<uint8_t>;

namespace {

// Writes bytes as two-digit hex separated by spaces, such as "48 FA E0 9C", for failure messages
// and for comparison with literals.
std::string hex(const Bytes& b)
{
    std::ostringstream s;
    for (size_t i = 0; i < b.size(); ++i) {
        char t[4];
        std::snprintf(t, sizeof t, "%02X", b[i]);
        s << (i ? " " : "") << t;
    }
    return s.str();
}

// The reverse of hex(). Any run of whitespace separates two bytes, so the tests can set commands
// apart with a double space. A token that is not a number makes std::stoul throw.
Bytes bytes(const std::string& text)
{
    Bytes b;
    std::istringstream s(text);
    std::string tok;
    while (s >> tok)
        b.push_back(static_cast<uint8_t>(std::stoul(tok, nullptr, 16)));
    return b;
}

// Compares against a pattern of hex bytes; "??" matches any byte.
::testing::AssertionResult matches(const Bytes& got, const std::string& pattern)
{
    std::istringstream s(pattern);
    std::string tok;
    size_t i = 0;
    while (s >> tok) {
        if (i >= got.size())
            return ::testing::AssertionFailure() << "short datagram " << hex(got) << "\nwanted " << pattern;
        if (tok != "??" && got[i] != std::stoul(tok, nullptr, 16))
            return ::testing::AssertionFailure() << "byte " << i << " of " << hex(got) << "\nwanted " << pattern;
        ++i;
    }
    // Bytes left over after the last token are a failure too, so a pattern describes the whole
    // datagram.
    if (i != got.size())
        return ::testing::AssertionFailure() << "long datagram " << hex(got) << "\nwanted " << pattern;
    return ::testing::AssertionSuccess();
}

// Takes its own copy and puts the connect id, or 0, into the checksum field before summing. What
// stood in the field does not matter, so the function serves both for building a datagram and for
// checking a finished one. The 4 bytes from field on must lie inside d.
uint32_t checksumOf(Bytes d, size_t field, uint32_t connectID)
{
    std::memcpy(&d[field], &connectID, 4);
    ENetBuffer b = {d.data(), d.size()};
    return enet_crc32(&b, 1);
}

// A hand-driven remote end: a plain UDP socket on 127.0.0.1.
struct RawPeer {
    int fd = -1;
    uint16_t port = 0;
    // Binding with port zero lets the system choose a free port, which getsockname then reports.
    RawPeer()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~RawPeer() { close(fd); }
    ENetAddress address() const { return loopback(false, port); }
    void sendTo(uint16_t to, const Bytes& d) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(to);
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Returns one datagram, or an empty vector if none comes in time. Tests that expect silence
    // pass a short wait so that they do not spend the full 2 seconds.
    Bytes receive(int ms = 2000) const
    {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return {};
        Bytes d(8192);
        ssize_t n = recv(fd, d.data(), d.size(), 0);
        d.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return d;
    }
};

// Builds a datagram: peer word, optional sent time, checksum over the
// connect id (or zeros), then the commands.
Bytes datagram(uint16_t peerWord, bool sentTime, uint32_t connectID, const Bytes& commands, uint16_t time = 0x1234)
{
    // The highest bit of the peer word says that a sent time follows: 0x1000 with a time begins 90
    // 00, without one 10 00.
    Bytes d = {static_cast<uint8_t>(peerWord >> 8 | (sentTime ? 0x80 : 0)), static_cast<uint8_t>(peerWord)};
    if (sentTime) {
        d.push_back(static_cast<uint8_t>(time >> 8));
        d.push_back(static_cast<uint8_t>(time));
    }
    // The checksum field lies at offset 4 behind a sent time, otherwise at 2.
    size_t field = d.size();
    d.resize(d.size() + 4);
    // The commands have to be in place before the sum is taken, because it covers them. The sum is
    // then copied in as it lies in memory, with no byte swap.
    d.insert(d.end(), commands.begin(), commands.end());
    uint32_t sum = checksumOf(d, field, connectID);
    std::memcpy(&d[field], &sum, 4);
    return d;
}

// Does one receive step and no sending, so replies stay queued where a test can count them or
// flush them itself. A caller not interested in the event may pass null.
void hostReceive(ENetHost* host, ENetEvent* event)
{
    ENetEvent scratch;
    if (!event)
        event = &scratch;
    std::memset(event, 0, sizeof *event);
    enterCriticalSection();
    // The steps are called directly instead of through enet_host_service, so the service time is
    // set here.
    host->serviceTime = enet_time_get();
    // Queued packets are dispatched only if receiving gave neither an event nor an error.
    // Otherwise the event would be overwritten.
    if (enet_protocol_receive_incoming(host, event) == 0)
        enet_protocol_dispatch_incoming(host, event);
    leaveCriticalSection();
}

// Repeats the step up to 2000 times, 1 ms apart, which allows about 2 seconds. If nothing happens
// the event is left with type NONE, so callers have to check it.
void hostReceiveUntilEvent(ENetHost* host, ENetEvent* event)
{
    for (int i = 0; i < 2000; ++i) {
        hostReceive(host, event);
        if (event->type != ENET_EVENT_TYPE_NONE)
            return;
        usleep(1000);
    }
}

TEST(Checksum, CheckValues)
{
    const struct {
        const char* input;
        const char* bytes;
    } cases[] = {
        {"abc", "48 FA E0 9C"},
        {"", "00 00 00 00"},
    };
    for (auto& c : cases) {
        ENetBuffer b = {const_cast<char*>(c.input), std::strlen(c.input)};
        // enet_crc32 returns the sum ready for the wire, so its bytes are compared as they lie in
        // memory. enet_crc32_value returns the plain number, which is checked against 0x48FAE09C
        // below.
        uint32_t sum = enet_crc32(&b, 1);
        Bytes got(4);
        std::memcpy(got.data(), &sum, 4);
        EXPECT_EQ(hex(got), c.bytes) << c.input;
    }
    EXPECT_EQ(enet_crc32_value("abc", 3), 0x48FAE09Cu);
    // Not the zlib CRC-32 (35 24 41 C2 for "abc").
    EXPECT_NE(enet_crc32_value("abc", 3), 0x352441C2u);
    // A gather list gives the same result as one buffer.
    ENetBuffer split[2] = {{const_cast<char*>("a"), 1}, {const_cast<char*>("bc"), 2}};
    ENetBuffer whole = {const_cast<char*>("abc"), 3};
    EXPECT_EQ(enet_crc32(split, 2), enet_crc32(&whole, 1));
}

// The table-sliced computation against the one-byte-at-a-time definition,
// for every length around the 8-byte stride and arbitrary gather splits.
TEST(Checksum, SlicedEqualsBytewise)
{
    // One entry for each value of the top byte, worked out bit by bit with the highest bit first.
    uint32_t table[256];
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t c = b << 24;
        for (int i = 0; i < 8; ++i)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        table[b] = c;
    }
    Bytes data = pattern(1500, 3);
    // The lengths just below, at and just above 8 and 16 exercise the bytes left over after whole
    // strides; the large ones run many strides.
    for (size_t length : {1, 7, 8, 9, 15, 16, 17, 63, 1400, 1500}) {
        uint32_t crc = 0xFFFFFFFFu;
        // The data byte is shifted in at the low end while the byte leaving at the top picks the
        // table entry. In the more common table form the data byte is mixed into the index
        // instead, and that gives other results.
        for (size_t i = 0; i < length; ++i)
            crc = ((crc << 8) | data[i]) ^ table[crc >> 24];
        EXPECT_EQ(enet_crc32_value(data.data(), length), ~crc) << length;
        // Length 8 is cut into 2, 1 and 5 bytes, so the later parts begin in the middle of a
        // stride. Length 1 is left out, as it has nothing to split.
        size_t cut = length / 3;
        ENetBuffer parts[3] = {{data.data(), cut}, {data.data() + cut, 1}, {data.data() + cut + 1, length - cut - 1}};
        if (length >= 2) {
            // The gather form returns network byte order, so it is converted before being compared
            // with the plain number.
            uint32_t sum = enet_crc32(parts, 3);
            EXPECT_EQ(ntohl(sum), ~crc) << length;
        }
    }
}

TEST(CommandSize, EveryNumber)
{
    // Indexed by the low four bits of the command byte. A size of 0 marks numbers that are no
    // command: 0 and 13 to 15.
    const size_t sizes[16] = {0, 8, 48, 44, 8, 4, 6, 8, 24, 8, 12, 16, 24, 0, 0, 0};
    for (uint8_t n = 0; n < 16; ++n) {
        EXPECT_EQ(enet_protocol_command_size(n), sizes[n]) << int(n);
        // The two highest bits are flags and must not change the size: 0x86 has the size of
        // command 6, 0x49 that of command 9.
        EXPECT_EQ(enet_protocol_command_size(n | 0xC0), sizes[n]) << int(n);
    }
}

// Our host in the connecting role against a hand-driven remote: every
// command it sends, byte by byte.
class ClientWire : public ::testing::Test {
protected:
    // Plays the remote side of a handshake: the host's connect is captured, its connect id read,
    // and a hand-made verify connect sent back. Tests start connected, with the acknowledgement of
    // that verify still queued in the host.
    void SetUp() override
    {
        host = makeHost(false, 2);
        ASSERT_NE(host, nullptr);
        ENetAddress to = raw.address();
        enterCriticalSection();
        // The data value comes back as the last 4 bytes of the captured connect.
        peer = enet_host_connect(host, &to, 5, 0x0A0B0C0D);
        peer->pingInterval = 0xFFFFFFFFu; // pings only when a test asks
        enet_host_flush(host);
        leaveCriticalSection();
        connect = raw.receive();
        // The connect command follows an 8-byte header and has the id at its own offset 40, hence
        // 48. The id is copied without a byte swap, and goes into the checksum field in the same
        // raw form.
        std::memcpy(&connectID, &connect[48], 4);

        // verify connect from remote index 7, sessions 1 / 2.
        Bytes verify = bytes("83 FF 00 01 00 07 01 02 00 00 05 78 00 01 00 00 00 00 00 05 00 00 00 00 00 00 00 00 "
                             "00 00 13 88 00 00 00 02 00 00 00 02");
        // The verify ends with the connect id from the connect, which brings the 40 bytes above to
        // the command's full 44.
        verify.insert(verify.end(), connect.begin() + 48, connect.begin() + 52);
        // This goes out with the default sent time 0x1234, which the acknowledgement has to echo.
        raw.sendTo(host->address.port, datagram(0x0000, true, connectID, verify));
        hostReceiveUntilEvent(host, &event);
        ASSERT_EQ(event.type, ENET_EVENT_TYPE_CONNECT);
    }
    void TearDown() override
    {
        enterCriticalSection();
        enet_host_destroy(host);
        leaveCriticalSection();
    }
    // Returns only the oldest datagram in the socket. If a test leaves one unread, every later
    // capture is one behind.
    Bytes flushAndCapture()
    {
        enterCriticalSection();
        enet_host_flush(host);
        leaveCriticalSection();
        return raw.receive();
    }
    // Works out the checksum again from the received bytes. The field's place depends on the
    // sent-time bit of the first byte.
    void expectChecksum(const Bytes& d)
    {
        size_t field = (d[0] & 0x80) ? 4 : 2;
        // A peer index of 0xFFF means that the sender does not know the remote's index yet, as in
        // a connect. The sum is then taken over zero instead of the connect id: 8F FF gives 0xFFF,
        // A0 07 gives 7.
        bool known = ((d[0] & 0x0F) << 8 | d[1]) != 0xFFF;
        uint32_t stored;
        std::memcpy(&stored, &d[field], 4);
        EXPECT_EQ(stored, checksumOf(d, field, known ? connectID : 0)) << hex(d);
    }
    RawPeer raw;
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    ENetEvent event{};
    Bytes connect;
    uint32_t connectID = 0;
};

TEST_F(ClientWire, GoldenDatagrams)
{
    // Connect: peer word 0x8FFF, checksum over a zeroed field.
    EXPECT_TRUE(matches(connect, "8F FF ?? ?? ?? ?? ?? ?? "
                                 "82 FF 00 01 00 00 FF FF 00 00 05 78 00 01 00 00 00 00 00 05 "
                                 "00 00 00 00 00 00 00 00 00 00 13 88 00 00 00 02 00 00 00 02 ?? ?? ?? ?? 0A 0B 0C 0D"));
    expectChecksum(connect);
    // These three come from the verify connect: index 00 07, then session 01 for what the host
    // receives and 02 for what it sends. Together, index and outgoing session make the 20 07 at
    // the head of the datagrams below.
    EXPECT_EQ(peer->outgoingPeerID, 7);
    EXPECT_EQ(peer->outgoingSessionID, 2);
    EXPECT_EQ(peer->incomingSessionID, 1);

    // Acknowledgement of verify connect: remote index 7, session 2, no sent
    // time of its own, echoing the remote's sent time 0x1234.
    Bytes ack = flushAndCapture();
    EXPECT_TRUE(matches(ack, "20 07 ?? ?? ?? ?? 01 FF 00 01 00 01 12 34"));
    expectChecksum(ack);

    // Each row has a channel to itself, so its sequence numbers start at 1 whatever ran before. A
    // new row on a channel already in use would need higher numbers. The patterns cover header and
    // command only; the payload is compared separately.
    const struct {
        const char* name;
        uint8_t channel;
        uint32_t flags;
        size_t length;
        std::vector<std::string> datagrams;
    } cases[] = {
        {"reliable", 2, ENET_PACKET_FLAG_RELIABLE, 5, {"A0 07 ?? ?? ?? ?? ?? ?? 86 02 00 01 00 05"}},
        {"unreliable", 3, 0, 3, {"20 07 ?? ?? ?? ?? 07 03 00 00 00 01 00 03"}},
        {"unsequenced", 1, ENET_PACKET_FLAG_UNSEQUENCED, 2, {"20 07 ?? ?? ?? ?? 49 01 00 00 00 01 00 02"}},
        // 2,000 bytes unreliable at MTU 1400: two reliable fragments.
        {"long unreliable",
         4,
         0,
         2000,
         {"A0 07 ?? ?? ?? ?? ?? ?? 88 04 00 01 00 01 05 58 00 00 00 02 00 00 00 00 00 00 07 D0 00 00 00 00",
          "A0 07 ?? ?? ?? ?? ?? ?? 88 04 00 02 00 01 02 78 00 00 00 02 00 00 00 01 00 00 07 D0 00 00 05 58"}},
        {"unreliable fragment",
         0,
         ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT,
         2000,
         {"20 07 ?? ?? ?? ?? 0C 00 00 00 00 01 05 58 00 00 00 02 00 00 00 00 00 00 07 D0 00 00 00 00",
          "20 07 ?? ?? ?? ?? 0C 00 00 00 00 01 02 78 00 00 00 02 00 00 00 01 00 00 07 D0 00 00 05 58"}},
    };
    for (auto& c : cases) {
        Bytes data(c.length);
        // The bytes count upwards and wrap after 255.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i);
        enterCriticalSection();
        ASSERT_EQ(enet_peer_send(peer, c.channel, enet_packet_create(data.data(), data.size(), c.flags)), 0);
        enet_host_flush(host);
        leaveCriticalSection();
        for (size_t i = 0; i < c.datagrams.size(); ++i) {
            Bytes d = raw.receive();
            // The header takes 8 bytes with a sent time and 6 without.
            size_t header = (d.size() > 0 && (d[0] & 0x80)) ? 8 : 6;
            // The command byte itself tells how long the fixed part is. An empty capture gives
            // size 0 and then fails the length check, before any slicing.
            size_t fixed = enet_protocol_command_size(d.size() > header ? d[header] : 0);
            ASSERT_GE(d.size(), header + fixed) << c.name;
            // The payload follows the command unchanged.
            Bytes head(d.begin(), d.begin() + header + fixed);
            EXPECT_TRUE(matches(head, c.datagrams[i])) << c.name;
            // A fragment carries 1400 - 8 - 24 = 1368 bytes: the MTU less header and fragment
            // command. 2000 bytes therefore split into 1368 (05 58) and 632 (02 78), the second
            // starting at offset 1368.
            size_t offset = (c.length > 1368) ? i * 1368 : 0;
            EXPECT_TRUE(std::equal(d.begin() + header + fixed, d.end(), data.begin() + offset)) << c.name;
            expectChecksum(d);
        }
    }

    // Ping and disconnect on the connection's own channel, numbered after the
    // connect (1): 2 and 3.
    enterCriticalSection();
    enet_peer_ping(peer);
    leaveCriticalSection();
    Bytes ping = flushAndCapture();
    EXPECT_TRUE(matches(ping, "A0 07 ?? ?? ?? ?? ?? ?? 85 FF 00 02"));
    enterCriticalSection();
    enet_peer_disconnect(peer, 0x01020304);
    leaveCriticalSection();
    Bytes bye = flushAndCapture();
    // The disconnect data is written with the highest byte first.
    EXPECT_TRUE(matches(bye, "A0 07 ?? ?? ?? ?? ?? ?? 84 FF 00 03 01 02 03 04"));
    expectChecksum(bye);
}

TEST_F(ClientWire, BandwidthLimitAndThrottleConfigureAreObeyed)
{
    flushAndCapture(); // the acknowledgement of verify connect
    // 200,000 B/s incoming at the remote: window 200000 / 65536 * 4096.
    raw.sendTo(host->address.port,
               datagram(0x1000, true, connectID,
                        bytes("8A FF 00 02 00 03 0D 40 00 00 00 00  8B FF 00 03 00 00 03 E8 00 00 00 04 00 00 00 05"), 0x2000));
    // Both commands travel in one datagram, so a single step handles them.
    hostReceive(host, nullptr);
    EXPECT_EQ(peer->incomingBandwidth, 200000u);
    // The division is an integer one: 200000 / 65536 gives 3, and 3 * 4096 is 12288.
    EXPECT_EQ(peer->windowSize, 12288u);
    EXPECT_EQ(host->bandwidthLimitedPeers, 1u);
    EXPECT_EQ(peer->packetThrottleInterval, 1000u);
    EXPECT_EQ(peer->packetThrottleAcceleration, 4u);
    EXPECT_EQ(peer->packetThrottleDeceleration, 5u);
    // The two acknowledgements share a datagram, and each echoes the 0x2000 with which its command
    // was sent.
    EXPECT_TRUE(matches(flushAndCapture(), "20 07 ?? ?? ?? ?? 01 FF 00 02 00 02 20 00  01 FF 00 03 00 03 20 00"));
    // 0 / 0 restores the full window.
    raw.sendTo(host->address.port,
               datagram(0x1000, true, connectID, bytes("8A FF 00 04 00 00 00 00 00 00 00 00"), 0x2001));
    hostReceive(host, nullptr);
    EXPECT_EQ(peer->windowSize, 65536u);
    EXPECT_EQ(host->bandwidthLimitedPeers, 0u);
}

// Datagrams that must be dropped without effect on a connected peer: no
// event, no acknowledgement, nothing queued or delivered.
TEST_F(ClientWire, MalformedDatagramsAreDroppedWithoutEffect)
{
    // Gets the acknowledgement of the verify connect out of the way, since every row below expects
    // an empty list of acknowledgements.
    flushAndCapture();
    // A reliable packet on channel 1 with number 1; the caller adds the length and the payload.
    auto reliable = [](const char* extra) { return bytes(std::string("86 01 00 01 ") + extra); };
    auto fragment = [](const char* fields) { return bytes(std::string("88 01 00 01 00 01 ") + fields); };
    const uint16_t good = 0x1000; // our index 0, our incoming session 1
    struct Case {
        const char* name;
        Bytes datagram;
    };
    // Rows built with datagram() carry a checksum that fits the connect id passed in, so apart
    // from the row with an altered id they are not turned away for their checksum.
    std::vector<Case> cases = {
        {"one byte", bytes("90")},
        {"header cut short", bytes("90 00 12 34 00 00")},
        {"compressed bit", datagram(good | 0x4000, true, connectID, reliable("00 01 41"))},
        {"wrong connect id", datagram(good, true, connectID ^ 1, reliable("00 01 41"))},
        {"wrong session id", datagram(0x2000, true, connectID, reliable("00 01 41"))},
        {"unknown peer id", datagram(0x1032, true, connectID, reliable("00 01 41"))},
        {"peer id of a free record", datagram(0x1001, true, connectID, reliable("00 01 41"))},
        {"unknown command 13", datagram(good, true, connectID, bytes("8D 01 00 01 00 00 00 00"))},
        {"command 0", datagram(good, true, connectID, bytes("80 01 00 01 00 00 00 00"))},
        {"command cut short", datagram(good, true, connectID, bytes("86 01 00 01 00"))},
        {"data past the end", datagram(good, true, connectID, reliable("00 05 41 42"))},
        {"no such channel", datagram(good, true, connectID, bytes("86 07 00 01 00 01 41"))},
        {"connect on a connection", datagram(good, true, connectID, connect.size() > 8 ? Bytes(connect.begin() + 8, connect.end()) : Bytes{})},
        {"fragment count 0", datagram(good, true, connectID, fragment("00 00 00 00 00 00 00 00 00 01 00 00 00 00 41"))},
        {"fragment number >= count", datagram(good, true, connectID, fragment("00 00 00 02 00 00 00 02 00 00 00 04 00 00 00 00 41"))},
        {"total below count", datagram(good, true, connectID, fragment("00 00 00 03 00 00 00 00 00 00 00 02 00 00 00 00 41"))},
        {"zero-length fragment", datagram(good, true, connectID, bytes("88 01 00 01 00 01 00 00 00 00 00 02 00 00 00 00 00 00 00 04 00 00 00 00"))},
        {"offset past total", datagram(good, true, connectID, fragment("00 00 00 02 00 00 00 01 00 00 00 04 00 00 00 04 41"))},
        {"fragment past total", datagram(good, true, connectID, bytes("88 01 00 01 00 01 00 03 00 00 00 02 00 00 00 00 00 00 00 04 00 00 00 02 41 42 43"))},
        {"total over the packet bound", datagram(good, true, connectID, fragment("00 00 00 02 00 00 00 00 01 00 00 00 00 00 00 00 41"))},
        {"unreliable fragment count 0", datagram(good, true, connectID, bytes("0C 01 00 00 00 01 00 01 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 41"))},
    };
    RawPeer stranger;
    for (const Case& c : cases) {
        raw.sendTo(host->address.port, c.datagram);
        hostReceive(host, &event);
        EXPECT_EQ(event.type, ENET_EVENT_TYPE_NONE) << c.name;
        // Nothing is flushed between rows, so an acknowledgement queued by mistake would still be
        // there and fail the following rows too. The first row named in the output is the one to
        // look at.
        EXPECT_TRUE(enet_list_empty(&peer->acknowledgements)) << c.name;
        EXPECT_TRUE(enet_list_empty(&peer->dispatchedCommands)) << c.name;
        for (size_t ch = 0; ch < peer->channelCount; ++ch) {
            EXPECT_TRUE(enet_list_empty(&peer->channels[ch].incomingReliableCommands)) << c.name;
            EXPECT_TRUE(enet_list_empty(&peer->channels[ch].incomingUnreliableCommands)) << c.name;
        }
        EXPECT_EQ(peer->totalWaitingData, 0u) << c.name;
        EXPECT_EQ(peer->state, ENET_PEER_STATE_CONNECTED) << c.name;
    }
    // A right datagram from another port is someone else's.
    stranger.sendTo(host->address.port, datagram(good, true, connectID, reliable("00 01 41")));
    hostReceive(host, &event);
    EXPECT_EQ(event.type, ENET_EVENT_TYPE_NONE);
    EXPECT_TRUE(enet_list_empty(&peer->acknowledgements));

    // An over-long datagram is lost and the receive step reports an error.
    raw.sendTo(host->address.port, Bytes(5000, 0x55));
    // Gives the datagram time to arrive, because the error has to come from the one receive step
    // below.
    usleep(20000);
    enterCriticalSection();
    host->serviceTime = enet_time_get();
    // Called directly, as hostReceive does not pass on the result.
    EXPECT_EQ(enet_protocol_receive_incoming(host, &event), -1);
    leaveCriticalSection();

    // The connection is intact: reliable number 1 on channel 1 is still free.
    raw.sendTo(host->address.port, datagram(good, true, connectID, reliable("00 01 41")));
    hostReceiveUntilEvent(host, &event);
    ASSERT_EQ(event.type, ENET_EVENT_TYPE_RECEIVE);
    EXPECT_EQ(event.channelID, 1);
    EXPECT_EQ(event.packet->dataLength, 1u);
    enet_packet_destroy(event.packet);
}

// Sends one datagram from the remote and returns what the host delivers.
std::vector<std::pair<uint8_t, std::string>> deliver(RawPeer& raw, ENetHost* host, uint32_t connectID, const char* commands)
{
    // Peer word 0x1000 addresses the host's record 0 with session 1, the incoming session that
    // SetUp agreed on.
    raw.sendTo(host->address.port, datagram(0x1000, true, connectID, bytes(commands)));
    std::vector<std::pair<uint8_t, std::string>> out;
    enterCriticalSection();
    host->serviceTime = enet_time_get();
    ENetEvent event;
    std::memset(&event, 0, sizeof event);
    enet_protocol_receive_incoming(host, &event);
    // One datagram can release several packets, so dispatching goes on until it no longer returns
    // an event. If the datagram was refused, the list just stays empty.
    while (enet_protocol_dispatch_incoming(host, &event) == 1) {
        if (event.type == ENET_EVENT_TYPE_RECEIVE) {
            // The payload is copied out before the packet that owns it is destroyed.
            out.emplace_back(event.channelID, std::string(reinterpret_cast<char*>(event.packet->data), event.packet->dataLength));
            enet_packet_destroy(event.packet);
        }
    }
    // Nothing has been sent, so acknowledgements caused by the datagram are still queued for the
    // caller to count.
    leaveCriticalSection();
    return out;
}

using Delivered = std::vector<std::pair<uint8_t, std::string>>;

// In "86 01 00 02 00 01 42" the fields are command, channel 1, reliable number 2, length 1 and the
// byte "B". In "07 02 00 01 00 01 00 01 55" the channel is followed by the reliable number 1 it
// depends on, its own unreliable number 1, the length and "U".
TEST_F(ClientWire, DeliveryOrderAndDuplicates)
{
    flushAndCapture();
    // A reliable packet ahead of its predecessor waits, then both go in order.
    EXPECT_EQ(deliver(raw, host, connectID, "86 01 00 02 00 01 42"), Delivered{});
    // Number 2 is acknowledged on arrival, although it cannot be delivered yet.
    EXPECT_EQ(enet_list_size(&peer->acknowledgements), 1u);
    EXPECT_EQ(deliver(raw, host, connectID, "86 01 00 01 00 01 41"), (Delivered{{1, "A"}, {1, "B"}}));
    EXPECT_EQ(deliver(raw, host, connectID, "86 01 00 01 00 01 41"), Delivered{}); // duplicate

    // An unreliable packet carrying a newer reliable number waits for it.
    EXPECT_EQ(deliver(raw, host, connectID, "07 02 00 01 00 01 00 01 55"), Delivered{});
    // The arrival of reliable number 1 frees the waiting packet, which follows it in the same
    // round of dispatching.
    EXPECT_EQ(deliver(raw, host, connectID, "86 02 00 01 00 01 52"), (Delivered{{2, "R"}, {2, "U"}}));

    // Unreliable packets older than one delivered, or repeated, are dropped.
    EXPECT_EQ(deliver(raw, host, connectID, "07 03 00 00 00 05 00 01 35"), (Delivered{{3, "5"}}));
    EXPECT_EQ(deliver(raw, host, connectID, "07 03 00 00 00 03 00 01 33"), Delivered{});
    EXPECT_EQ(deliver(raw, host, connectID, "07 03 00 00 00 05 00 01 35"), Delivered{});
    // Dropping 3 and the second 5 has not disturbed the channel: the next newer number still gets
    // through.
    EXPECT_EQ(deliver(raw, host, connectID, "07 03 00 00 00 06 00 01 36"), (Delivered{{3, "6"}}));

    // An unsequenced group is delivered once within its window.
    EXPECT_EQ(deliver(raw, host, connectID, "49 00 00 00 00 05 00 01 61"), (Delivered{{0, "a"}}));
    EXPECT_EQ(deliver(raw, host, connectID, "49 00 00 00 00 05 00 01 61"), Delivered{});
    EXPECT_EQ(deliver(raw, host, connectID, "49 00 00 00 00 06 00 01 62"), (Delivered{{0, "b"}}));
}

TEST_F(ClientWire, ReliableWindows)
{
    flushAndCapture();
    // Seven windows of 4096 ahead: neither delivered nor acknowledged.
    EXPECT_EQ(deliver(raw, host, connectID, "86 04 70 00 00 01 37"), Delivered{});
    // Number 0x7000 is 7 * 4096. Without an acknowledgement the remote keeps the packet and can
    // send it again later.
    EXPECT_TRUE(enet_list_empty(&peer->acknowledgements));
    EXPECT_TRUE(enet_list_empty(&peer->channels[4].incomingReliableCommands));
    // Six windows ahead: acknowledged, and waits.
    EXPECT_EQ(deliver(raw, host, connectID, "86 04 60 00 00 01 36"), Delivered{});
    // Number 0x6000 is 6 * 4096, the farthest window still accepted here. Acknowledged packets
    // have to be kept, so it must also be in the queue.
    EXPECT_EQ(enet_list_size(&peer->acknowledgements), 1u);
    EXPECT_EQ(enet_list_size(&peer->channels[4].incomingReliableCommands), 1u);
}

TEST_F(ClientWire, FreedUndeliveredCommandsGiveBackTheirWaitingData)
{
    flushAndCapture();
    // Half of an unreliable fragmented packet of 4 bytes waits ...
    EXPECT_EQ(deliver(raw, host, connectID, "0C 00 00 00 00 01 00 02 00 00 00 02 00 00 00 00 00 00 00 04 00 00 00 00 41 42"),
              Delivered{});
    // The full 4 bytes of the packet are charged with its first fragment, although only 2 have
    // arrived.
    EXPECT_EQ(peer->totalWaitingData, 4u);
    // ... until a newer unreliable packet is delivered and it is given up.
    EXPECT_EQ(deliver(raw, host, connectID, "07 00 00 00 00 02 00 01 5A"), (Delivered{{0, "Z"}}));
    // The incomplete packet is removed together with its charge; otherwise every lost fragment
    // would use up part of the bound for good.
    EXPECT_TRUE(enet_list_empty(&peer->channels[0].incomingUnreliableCommands));
    EXPECT_EQ(peer->totalWaitingData, 0u);
}

// What one remote peer may make the host hold is bounded.
TEST_F(ClientWire, WaitingDataBound)
{
    flushAndCapture();
    // With 5 bytes waiting, another 5 would make 10 and pass the limit of 8.
    host->maximumWaitingData = 8;
    // Reliable 2 waits (5 bytes); reliable 3 would pass the bound and ends
    // its datagram unacknowledged.
    EXPECT_EQ(deliver(raw, host, connectID, "86 01 00 02 00 05 31 32 33 34 35"), Delivered{});
    EXPECT_EQ(deliver(raw, host, connectID, "86 01 00 03 00 05 31 32 33 34 35"), Delivered{});
    EXPECT_EQ(enet_list_size(&peer->channels[1].incomingReliableCommands), 1u);
    // The single acknowledgement belongs to number 2. The refused number 3 gets none, so a remote
    // would send it again.
    EXPECT_EQ(enet_list_size(&peer->acknowledgements), 1u);
    EXPECT_EQ(peer->totalWaitingData, 5u);

    // Empty packets are bounded by count: with 2 allowed, 4 joins 2 and 5 is
    // refused, and so is the missing 1 until there is room.
    host->maximumWaitingData = 1 << 20;
    // Number 2 still waits from above and counts as the first of the two.
    host->maximumWaitingCommands = 2;
    EXPECT_EQ(deliver(raw, host, connectID, "86 01 00 04 00 00"), Delivered{});
    EXPECT_EQ(deliver(raw, host, connectID, "86 01 00 05 00 00"), Delivered{});
    EXPECT_EQ(peer->totalWaitingCommands, 2u);
    EXPECT_EQ(deliver(raw, host, connectID, "86 01 00 01 00 00"), Delivered{});
    host->maximumWaitingCommands = 8192;
    // Sends the refused numbers again. 1 lets the waiting 2 with its "12345" go, 3 does the same
    // for the waiting 4, and 5 comes last, which gives five packets in order.
    EXPECT_EQ(deliver(raw, host, connectID, "86 01 00 01 00 00  86 01 00 03 00 00  86 01 00 05 00 00"),
              (Delivered{{1, ""}, {1, "12345"}, {1, ""}, {1, ""}, {1, ""}}));
    // Both counters have to return to zero, or a connection would slowly lose its allowance.
    EXPECT_EQ(peer->totalWaitingCommands, 0u);
    EXPECT_EQ(peer->totalWaitingData, 0u);
}

TEST(ServerWire, VerifyConnectRepeatedConnectAndWrongChecksum)
{
    RawPeer raw;
    ENetHost* host = makeHost(false, 4);
    ASSERT_NE(host, nullptr);
    // The remote gives its own index as 3, offers an MTU of 05 00 (1280), asks for 9 channels, and
    // ends with connect id 11 22 33 44 and data 2A, which is 42.
    const Bytes connect = bytes("82 FF 00 01 00 03 FF FF 00 00 05 00 00 01 00 00 00 00 00 09 00 00 00 00 00 00 00 00 "
                                "00 00 13 88 00 00 00 02 00 00 00 02 11 22 33 44 00 00 00 2A");
    // With the checksum taken over a non-zero field it is dropped.
    raw.sendTo(host->address.port, datagram(0x0FFF, true, 0x01020304, connect));
    hostReceive(host, nullptr);
    EXPECT_EQ(host->peers[0].state, ENET_PEER_STATE_DISCONNECTED);
    EXPECT_TRUE(raw.receive(50).empty());

    raw.sendTo(host->address.port, datagram(0x0FFF, true, 0, connect));
    hostReceive(host, nullptr);
    ENetPeer* peer = &host->peers[0];
    ASSERT_EQ(peer->state, ENET_PEER_STATE_ACKNOWLEDGING_CONNECT);
    EXPECT_EQ(peer->channelCount, 5u); // 9 asked, limit 5
    // The smaller MTU offered by the remote is taken over.
    EXPECT_EQ(peer->mtu, 1280u);
    raw.sendTo(host->address.port, datagram(0x0FFF, true, 0, connect)); // repeated
    hostReceive(host, nullptr);
    // The repeat comes from the same address with the same connect id, so it must not take up a
    // second record.
    EXPECT_EQ(host->peers[1].state, ENET_PEER_STATE_DISCONNECTED);

    enterCriticalSection();
    enet_host_flush(host);
    leaveCriticalSection();
    Bytes verify = raw.receive();
    EXPECT_TRUE(matches(verify, "80 03 ?? ?? ?? ?? ?? ?? 83 FF 00 01 00 00 00 00 00 00 05 00 00 01 00 00 00 00 00 05 "
                                "00 00 00 00 00 00 00 00 00 00 13 88 00 00 00 02 00 00 00 02 11 22 33 44"));
    EXPECT_TRUE(raw.receive(50).empty()); // one verify for both connects

    // Acknowledging the verify connect completes the handshake; data 42.
    Bytes ack = bytes("01 FF 00 01 00 01");
    // These two bytes are the sent time in the header of the verify connect, which its
    // acknowledgement has to echo.
    ack.push_back(verify[2]);
    ack.push_back(verify[3]);
    // The id bytes 11 22 33 44 as a little-endian machine loads them into a number; datagram()
    // copies that number back byte for byte.
    raw.sendTo(host->address.port, datagram(0x0000, false, 0x44332211, ack));
    ENetEvent event;
    hostReceiveUntilEvent(host, &event);
    ASSERT_EQ(event.type, ENET_EVENT_TYPE_CONNECT);
    // The server reports the connect only now, with the data that came in the first datagram.
    EXPECT_EQ(event.data, 42u);
    EXPECT_EQ(peer->state, ENET_PEER_STATE_CONNECTED);
    enterCriticalSection();
    enet_host_destroy(host);
    leaveCriticalSection();
}

TEST(ServerWire, HostLimitsAndConnectIds)
{
    ENetAddress any = loopback(false, 0);
    // The peer index has 12 bits and 0xFFF is taken for "not known yet". That leaves the indexes 0
    // to 4094, so 4095 peers are the most a host can have.
    EXPECT_EQ(enet_host_create(&any, 4096, 5, 0, 0), nullptr);
    ENetHost* big = enet_host_create(&any, 4095, 5, 0, 0);
    ASSERT_NE(big, nullptr);
    enet_host_destroy(big);

    // Three records for three attempts, so that the fourth finds none free.
    ENetHost* host = makeHost(false, 3);
    ENetAddress to = loopback(false, 9);
    enterCriticalSection();
    ENetPeer* a = enet_host_connect(host, &to, 5, 0);
    ENetPeer* b = enet_host_connect(host, &to, 300, 0);
    ENetPeer* c = enet_host_connect(host, &to, 0, 0);
    EXPECT_EQ(enet_host_connect(host, &to, 5, 0), nullptr); // all records in use
    ASSERT_TRUE(a && b && c);
    EXPECT_NE(a->connectID, b->connectID);
    // The channel count is brought into the range from 1 to 255: 300 becomes 255 and 0 becomes 1.
    EXPECT_EQ(b->channelCount, 255u);
    EXPECT_EQ(c->channelCount, 1u);
    // Disconnecting a connecting peer sends one 0x44 disconnect and frees it.
    enet_peer_disconnect(a, 5);
    EXPECT_EQ(a->state, ENET_PEER_STATE_DISCONNECTED);
    enet_host_destroy(host);
    leaveCriticalSection();
}

TEST(ServerWire, VerifyConnectWithForeignValuesDropsTheAttempt)
{
    // Each row changes one byte of a verify connect that would otherwise be accepted. The offsets
    // point at the last byte of a 4-byte field, except 40, the first byte of the connect id.
    const struct {
        const char* name;
        size_t offset; // into the verify command
        uint8_t value;
    } cases[] = {
        {"channel count 0", 19, 0x00},
        {"throttle interval", 31, 0x89},
        {"acceleration", 35, 0x03},
        {"deceleration", 39, 0x03},
        {"connect id", 40, 0x00},
    };
    for (auto& c : cases) {
        RawPeer raw;
        // A fresh host for each row, because the attempt before it ended in a disconnect.
        ENetHost* host = makeHost(false, 2);
        ENetAddress to = raw.address();
        enterCriticalSection();
        ENetPeer* peer = enet_host_connect(host, &to, 5, 0);
        enet_host_flush(host);
        leaveCriticalSection();
        Bytes connect = raw.receive();
        // 8 bytes of header and 48 of command. The check also guards the reads at offset 48 below.
        ASSERT_EQ(connect.size(), 56u);
        uint32_t connectID;
        std::memcpy(&connectID, &connect[48], 4);
        Bytes verify = bytes("83 FF 00 01 00 07 01 02 00 00 05 78 00 01 00 00 00 00 00 05 00 00 00 00 00 00 00 00 "
                             "00 00 13 88 00 00 00 02 00 00 00 02");
        verify.insert(verify.end(), connect.begin() + 48, connect.begin() + 52);
        // The connect id is random: flipped, it differs whatever it was.
        if (c.offset == 40)
            verify[40] ^= 0xFF;
        else
            verify[c.offset] = c.value == verify[c.offset] ? c.value + 1 : c.value;
        // The checksum is computed with the true connect id, so the datagram is read and the
        // changed field alone decides.
        raw.sendTo(host->address.port, datagram(0x0000, true, connectID, verify));
        ENetEvent event;
        hostReceiveUntilEvent(host, &event);
        // The program learns of the dropped attempt through a disconnect event with data 0.
        EXPECT_EQ(event.type, ENET_EVENT_TYPE_DISCONNECT) << c.name;
        EXPECT_EQ(event.data, 0u) << c.name;
        EXPECT_EQ(peer->state, ENET_PEER_STATE_DISCONNECTED) << c.name;
        enterCriticalSection();
        enet_host_destroy(host);
        leaveCriticalSection();
    }
}

TEST(ServerWire, ReceiveStepTakesAtMost256Datagrams)
{
    RawPeer raw;
    ENetHost* host = makeHost(false, 2);
    ASSERT_NE(host, nullptr);
    // One byte is too short for a header, so these datagrams have no effect, but they are still
    // counted as received.
    for (int i = 0; i < 300; ++i)
        raw.sendTo(host->address.port, bytes("00"));
    usleep(20000);
    ENetEvent event;
    // The first call stops at the limit and returns -1. The second takes the remaining 44, finds
    // the socket empty and returns 0. With a timeout of 0 neither call waits.
    EXPECT_EQ(enet_host_service(host, &event, 0), -1);
    EXPECT_EQ(host->totalReceivedPackets, 256u);
    EXPECT_EQ(enet_host_service(host, &event, 0), 0);
    EXPECT_EQ(host->totalReceivedPackets, 300u);
    enterCriticalSection();
    enet_host_destroy(host);
    leaveCriticalSection();
}

TEST(Address, ResolutionMapsIPv4)
{
    ENetAddress a;
    a.port = 77;
    ASSERT_EQ(enet_address_set_host(&a, "127.0.0.1"), 0);
    // An IPv4 address is kept in IPv6-mapped form: ten zero bytes, FF FF, then the four address
    // bytes.
    EXPECT_EQ(hex(Bytes(a.host, a.host + 16)), "00 00 00 00 00 00 00 00 00 00 FF FF 7F 00 00 01");
    // Resolving a name fills in the host only and leaves the port as it was.
    EXPECT_EQ(a.port, 77);
    ASSERT_EQ(enet_address_set_host(&a, "::1"), 0);
    EXPECT_EQ(a.host[15], 1);
    // Zero here shows that nothing of the mapped prefix from the first call remains.
    EXPECT_EQ(a.host[10], 0);
    char text[64];
    enet_address_set_ipv4(&a, 10, 1, 2, 3, 0);
    ASSERT_EQ(enet_address_get_host_ip(&a, text, sizeof text), 0);
    // A mapped address is printed in plain dotted form, without the IPv6 prefix.
    EXPECT_STREQ(text, "10.1.2.3");
}

} // namespace
