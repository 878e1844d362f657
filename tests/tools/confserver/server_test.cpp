// The conference server as a child process, driven by libenet and TCP
// fallback clients and by its command channel.

#include "harness.h"

#include "tests/support/ports.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

using namespace cstest;
using confserver::Header;
using confserver::participantId;

namespace {

const std::string kAnn = "Ann Lee/ann@example.org";
const std::string kBob = "Bob/bob@example.org";
const std::string kCid = "Cid/cid@example.org";

Header header(uint8_t type, uint32_t w4, uint32_t w8)
{
    Header h;
    h.type = type;
    h.word4 = w4;
    h.word8 = w8;
    return h;
}

class ConfServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/confserver-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        keyFile_ = dir_ + "/payload.key";
        std::ofstream(keyFile_, std::ios::binary)
            .write(reinterpret_cast<const char *>(testKey().data()), testKey().size());
    }
    void TearDown() override
    {
        server.stop();
        std::remove(keyFile_.c_str());
        rmdir(dir_.c_str());
    }

    void startServer(std::vector<std::string> extra = {})
    {
        // A port found free can be taken by a parallel test before the server
        // binds it; such a start is tried again on other ports.
        for (int attempt = 0;; ++attempt) {
            udpPort = testsupport::freeLoopbackPort();
            tcpPort = testsupport::freeLoopbackPort();
            proxyPort = testsupport::freeLoopbackPort();
            std::vector<std::string> args = {"--bind", "127.0.0.1", "--udp-port", std::to_string(udpPort),
                                             "--tcp-port", std::to_string(tcpPort), "--proxy-port",
                                             std::to_string(proxyPort)};
            args.insert(args.end(), extra.begin(), extra.end());
            if (server.start(args, keyFile_))
                return;
            bool portTaken = server.errors.find("cannot open UDP port") != std::string::npos ||
                             server.errors.find("cannot listen on TCP port") != std::string::npos;
            if (attempt == 4 || !portTaken)
                FAIL() << server.errors;
            server.stop();
        }
    }

    UdpClient &udp()
    {
        auto c = std::make_unique<UdpClient>();
        c->startConnect(udpPort);
        UdpClient &ref = *c;
        owned_.push_back(std::move(c));
        all_.push_back(&ref);
        EXPECT_TRUE(wait([&] { return ref.connected(); }));
        return ref;
    }

    TcpClient &tcp()
    {
        auto c = std::make_unique<TcpClient>();
        EXPECT_TRUE(c->connect(tcpPort));
        TcpClient &ref = *c;
        owned_.push_back(std::move(c));
        all_.push_back(&ref);
        return ref;
    }

    TcpClient &adopt(std::unique_ptr<TcpClient> c)
    {
        TcpClient &ref = *c;
        owned_.push_back(std::move(c));
        all_.push_back(&ref);
        return ref;
    }

    bool wait(const std::function<bool()> &done, int ms = 5000) { return until(server, all_, done, ms); }

    // Waits for a message of `type` at `c`; fails the test when none comes.
    Received expect(Client &c, uint8_t type)
    {
        Received r;
        EXPECT_TRUE(wait([&] { return c.take(type, r); })) << "no message of type " << int(type);
        return r;
    }

    int32_t login(Client &c, const std::string &name, uint16_t localPort = 5792)
    {
        c.sendFrame(loginFrame(name, localPort), 0, true);
        Received r;
        if (!wait([&] { return c.take(16, r); }))
            return INT_MIN;
        return static_cast<int32_t>(r.header.word8);
    }

    // Waits for a log line holding every part, at or after line `from`.
    int waitLine(const std::vector<std::string> &parts, size_t from = 0)
    {
        int at = -1;
        wait([&] { return (at = findLine(server, parts, from)) >= 0; });
        return at;
    }

    // Proves that nothing earlier is still on its way to `to`: a sentinel
    // relayed after the messages under test arrives, and the inbox holds
    // nothing else.
    void expectOnlySentinel(Client &from, Client &to, uint32_t fromId, uint32_t toId)
    {
        from.send({toId}, header(5, fromId, 1), {});
        Received r = expect(to, 5);
        EXPECT_TRUE(to.inbox.empty()) << "unexpected type " << int(to.inbox.front().header.type);
        to.inbox.clear();
    }

    ServerProcess server;
    uint16_t udpPort = 0, tcpPort = 0, proxyPort = 0;
    std::string keyFile_;

private:
    std::string dir_;
    std::vector<std::unique_ptr<Client>> owned_;
    std::vector<Client *> all_;
};

TEST_F(ConfServer, LoginLookUpAndLogOff)
{
    startServer();
    UdpClient &ann = udp();
    TcpClient &cid = tcp();
    UdpClient &bob = udp();

    EXPECT_EQ(login(ann, kAnn), 1);
    EXPECT_EQ(login(cid, kCid, 6000), 1);
    EXPECT_EQ(login(ann, kAnn), 1) << "every repeat is answered";

    // A second connection under a bound id is refused with -2, on both sides.
    EXPECT_EQ(login(bob, kAnn), -2);
    TcpClient &ann2 = tcp();
    EXPECT_EQ(login(ann2, kAnn), -2);

    // The reply's word 4 is the address the server sees, in network order.
    ann.sendFrame(loginFrame(kAnn, 5792), 0, true);
    Received reply = expect(ann, 16);
    EXPECT_EQ(reply.header.word4, 0x0100007Fu);

    Bytes name = bytesOf(kCid);
    ann.send({participantId(kAnn)}, header(27, 0, uint32_t(name.size())), name, 0);
    Received found = expect(ann, 27);
    EXPECT_NE(found.header.word8, 0u);
    EXPECT_EQ(found.header.word4 & 0xFFFF, cid.localPort()) << "port 1: the port the server sees";
    EXPECT_EQ(found.header.word4 >> 16, 6000u) << "port 2: the client's own transport port";
    EXPECT_EQ(std::string(found.payload.begin(), found.payload.end()), std::string("127.0.0.1") + '\0' + "127.0.0.1" + '\0');

    Bytes nobody = bytesOf("Nobody/none@example.org");
    ann.send({participantId(kAnn)}, header(27, 0, uint32_t(nobody.size())), nobody, 0);
    Received missing = expect(ann, 27);
    EXPECT_EQ(missing.header.word8, 0u);
    EXPECT_TRUE(missing.payload.empty());

    // After log-off the name is free: look-ups miss it and another
    // connection may take it.
    ann.send({participantId(kAnn)}, header(28, 0, 0), {}, 0);
    ASSERT_GE(waitLine({"\"action\":\"log-off\""}), 0);
    cid.send({participantId(kCid)}, header(27, 0, uint32_t(bytesOf(kAnn).size())), bytesOf(kAnn), 0);
    EXPECT_EQ(expect(cid, 27).header.word8, 0u);
    EXPECT_EQ(login(bob, kAnn), 1);
}

TEST_F(ConfServer, RelaysToOneThreeAnd299IdsOverBothTransports)
{
    startServer();
    UdpClient &ann = udp();
    UdpClient &bob = udp();
    TcpClient &cid = tcp();
    ASSERT_EQ(login(ann, kAnn), 1);
    ASSERT_EQ(login(bob, kBob), 1);
    ASSERT_EQ(login(cid, kCid), 1);
    uint32_t a = participantId(kAnn), b = participantId(kBob), c = participantId(kCid);

    // One id: the message arrives as sent, on the sender's channel.
    Bytes chat = bytesOf(kAnn);
    Bytes text = bytesOf("hello");
    chat.insert(chat.end(), text.begin(), text.end());
    ann.send({b}, header(128, a, uint32_t(chat.size())), chat, 4);
    Received r = expect(bob, 128);
    EXPECT_EQ(r.channel, 4);
    EXPECT_TRUE(r.reliable);
    EXPECT_EQ(r.header.word4, a);
    EXPECT_EQ(r.payload, chat);

    // Three ids, one of them unknown: both clients get it, the log names
    // the one that was missing.
    Bytes data(100, 0x42);
    ann.send({b, c, 0x12345678}, header(33, a, 100), data, 3);
    EXPECT_EQ(expect(bob, 33).channel, 3);
    EXPECT_EQ(expect(cid, 33).payload, data);
    EXPECT_GE(waitLine({"\"type\":33", "\"missing\":[305419896]"}), 0);

    // 299 ids (a full contact-status list): each logged-in one gets it once.
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; ids.size() < 297; ++i)
        ids.push_back(0x10000 + i);
    ids.insert(ids.begin() + 100, b);
    ids.push_back(c);
    ASSERT_EQ(ids.size(), 299u);
    Bytes status = bytesOf(kAnn);
    ann.send(ids, header(129, a, uint32_t(status.size()) | 0x80000000u), status, 4);
    EXPECT_EQ(expect(bob, 129).payload, status);
    EXPECT_EQ(expect(cid, 129).payload, status);
    expectOnlySentinel(ann, bob, a, b);
    expectOnlySentinel(ann, cid, a, c);

    // Unreliable audio keeps its channel and its reliability.
    ann.send({b}, header(18, a, 50), Bytes(50, 1), 1, false);
    Received audio = expect(bob, 18);
    EXPECT_EQ(audio.channel, 1);
    EXPECT_FALSE(audio.reliable);

    // From the fallback the server picks the channel by type.
    struct Case {
        uint8_t type;
        uint32_t w8;
        size_t payload;
        int channel;
    } cases[] = {{18, 40, 40, 1}, {41, 160 | 20u << 16, 160, 1}, {40, 0x10000 | 900, 900, 2},
                 {19, 10, 10, 2}, {32, 9, 9, 3}, {10, 30, 30, 3}, {6, 4, 0, 4}, {54, 12, 12, 4}};
    for (const Case &k : cases) {
        cid.send({a, b}, header(k.type, c, k.w8), Bytes(k.payload, 7));
        for (UdpClient *to : {&ann, &bob}) {
            Received got = expect(*to, k.type);
            EXPECT_EQ(got.channel, k.channel) << "type " << int(k.type);
            EXPECT_EQ(got.header.word8, k.w8);
            EXPECT_EQ(got.payload.size(), k.payload);
        }
    }

    // The relay counter counts deliveries by type; a missing id is none.
    server.command("relays 33 129 6 99");
    EXPECT_GE(waitLine({"\"event\":\"relays\"", "\"type\":33,", "\"count\":2}"}), 0);
    EXPECT_GE(waitLine({"\"event\":\"relays\"", "\"type\":129,", "\"count\":2}"}), 0);
    EXPECT_GE(waitLine({"\"event\":\"relays\"", "\"type\":6,", "\"count\":2}"}), 0);
    EXPECT_GE(waitLine({"\"event\":\"relays\"", "\"type\":99,", "\"count\":0}"}), 0);
}

TEST_F(ConfServer, ServerOnlyTypesStrangersAndForgedSendersAreNotRelayed)
{
    startServer();
    UdpClient &ann = udp();
    UdpClient &bob = udp();
    UdpClient &stranger = udp();
    ASSERT_EQ(login(ann, kAnn), 1);
    ASSERT_EQ(login(bob, kBob), 1);
    uint32_t a = participantId(kAnn), b = participantId(kBob);

    size_t mark = server.lines.size();
    Bytes addr = bytesOf("sip:eve@example.org");
    for (uint8_t type : {4, 29, 37, 38, 39, 46}) {
        ann.send({b}, header(type, a, uint32_t(addr.size())), addr, 0);
        EXPECT_GE(waitLine({"\"type\":" + std::to_string(type), "\"reason\":\"server-only type\""}, mark), 0)
            << int(type);
    }
    // Nothing at all is relayed before a login.
    stranger.send({b}, header(5, 0, 1), {}, 4);
    EXPECT_GE(waitLine({"\"reason\":\"not logged in\""}, mark), 0);
    // Word 4 and the sender's name must be the sender's own.
    ann.send({b}, header(6, b, 3), {}, 4);
    EXPECT_GE(waitLine({"\"reason\":\"word 4 is not the sender's id\""}, mark), 0);
    Bytes forged = bytesOf(kBob);
    ann.send({b}, header(128, a, uint32_t(forged.size())), forged, 4);
    EXPECT_GE(waitLine({"\"reason\":\"payload does not name the sender\""}, mark), 0);
    Bytes self = bytesOf(kAnn);
    ann.send({b}, header(3, 0, uint32_t(self.size())), self, 4);
    EXPECT_GE(waitLine({"\"reason\":\"member entry names its sender\""}, mark), 0);
    // Control messages for the server are not relayed to others.
    ann.send({b}, header(45, a, 3 << 16), {}, 0);
    EXPECT_GE(waitLine({"\"reason\":\"server message not addressed to the sender's own id\""}, mark), 0);
    expectOnlySentinel(ann, bob, a, b);

    // G.722 from a client (a played file's sound) is relayed.
    ann.send({b}, header(41, a, 160), Bytes(160, 3), 1);
    EXPECT_EQ(expect(bob, 41).payload, Bytes(160, 3));
}

// Unchecked, what the checking server drops above reaches the addressee as
// sent, to a UDP and to a fallback client; a login still logs in.
TEST_F(ConfServer, UncheckedRelaysEveryTypeWordFourAndNameAsSent)
{
    startServer({"--relay-unchecked"});
    UdpClient &ann = udp();
    UdpClient &bob = udp();
    TcpClient &cid = tcp();
    ASSERT_EQ(login(ann, kAnn), 1);
    ASSERT_EQ(login(bob, kBob), 1);
    ASSERT_EQ(login(cid, kCid), 1);
    EXPECT_GE(waitLine({"\"event\":\"ready\"", "\"unchecked\":true"}), 0);
    const uint32_t b = participantId(kBob), c = participantId(kCid);
    const Bytes forged = bytesOf(kBob);
    struct Case {
        const char *what;
        uint8_t type;
        uint32_t w4, w8;
        Bytes payload;
    };
    const Case cases[] = {
        {"word 4 of somebody else", 6, b, 3, {}},
        {"chat naming somebody else", 128, b, uint32_t(forged.size()), forged},
        {"a server-only type", 46, b, 0, {}},
        {"a look-up answer", 27, 0, 0, {}},
        {"a login reply", 16, 0, uint32_t(-2), {}},
        {"an unknown type", 99, 1, 0, {}},
    };
    for (const Case &k : cases) {
        for (Client *to : std::initializer_list<Client *>{&bob, &cid}) {
            const uint32_t id = to == &bob ? b : c;
            ann.send({id}, header(k.type, k.w4, k.w8), k.payload, 4);
            Received got = expect(*to, k.type);
            EXPECT_EQ(got.header.word4, k.w4) << k.what;
            EXPECT_EQ(got.header.word8, k.w8) << k.what;
        }
    }
    // A login of the sender's own is still a login, not a relay.
    EXPECT_EQ(login(ann, kAnn), 1);
}

TEST_F(ConfServer, BadInputIsLoggedAndDroppedWhileOthersAreServed)
{
    startServer();
    UdpClient &ann = udp();
    UdpClient &bob = udp();
    ASSERT_EQ(login(ann, kAnn), 1);
    ASSERT_EQ(login(bob, kBob), 1);
    uint32_t a = participantId(kAnn), b = participantId(kBob);

    confserver::PayloadKey otherKey = testKey();
    otherKey[0] ^= 1;
    Bytes idOnly(8, 0);
    confserver::writeLe32(idOnly.data(), b);
    confserver::writeLe32(idOnly.data() + 4, 77);
    Bytes tooMany(505 * 4, 0);
    for (size_t i = 0; i < 505; ++i)
        confserver::writeLe32(tooMany.data() + 4 * i, 1000 + uint32_t(i));
    tooMany.resize(tooMany.size() + 16, 0);
    Bytes badCipher = relayFrame({b}, message(header(128, a, 8), {}));
    badCipher.resize(badCipher.size() + 18, 9);
    std::vector<uint32_t> many(400, 1);
    many[0] = b;

    struct Case {
        const char *what;
        Bytes frame;
        const char *reason;
    } cases[] = {
        {"three bytes", Bytes{1, 2, 3}, "short frame"},
        {"no header after the list", relayFrame({b}, Bytes(5, 0)), "short frame"},
        {"list without end", idOnly, "destination list without end"},
        {"more ids than a frame holds", tooMany, "destination list without end"},
        {"empty list", relayFrame({}, message(header(5, a, 1), {})), "empty destination list"},
        {"unknown type", relayFrame({b}, message(header(99, a, 0), {})), "unknown type"},
        {"length field larger", relayFrame({b}, message(header(128, a, 50), bytesOf(kAnn))),
         "payload length does not fit"},
        {"length field zero", relayFrame({b}, message(header(33, a, 0), Bytes(20, 1))), "payload length does not fit"},
        {"cipher not 16k+1", badCipher, "undecipherable payload"},
        {"other key", relayFrame({b}, message(header(33, a, 5), Bytes(5, 1), otherKey)), "undecipherable payload"},
        {"frame over 2032", relayFrame(many, message(header(33, a, 500), Bytes(500, 1))), "frame too long"},
        {"packet far too big", relayFrame({b}, message(header(33, a, 4000), Bytes(4000, 1))), "frame too long"},
    };
    for (const Case &k : cases) {
        size_t mark = server.lines.size();
        ann.sendFrame(k.frame, 4, true);
        EXPECT_GE(waitLine({"\"action\":\"drop\"", std::string("\"reason\":\"") + k.reason + "\""}, mark), 0)
            << k.what;
    }
    expectOnlySentinel(ann, bob, a, b);

    // A fallback stream whose destination list never ends cannot be read on:
    // that connection is closed, everyone else is served.
    TcpClient &cid = tcp();
    ASSERT_EQ(login(cid, kCid), 1);
    cid.sendRaw(relayFrame({b}, message(header(99, participantId(kCid), 0), {})));
    EXPECT_GE(waitLine({"\"reason\":\"unknown type\""}), 0);
    cid.sendRaw(Bytes(600 * 4, 0x11));
    EXPECT_TRUE(wait([&] { return cid.closed; }));
    expectOnlySentinel(ann, bob, a, b);
    TcpClient &again = tcp();
    EXPECT_EQ(login(again, kCid), 1);
}

TEST_F(ConfServer, OriginatesScriptedMessagesToUdpAndTcpClients)
{
    startServer();
    UdpClient &ann = udp();
    TcpClient &cid = tcp();
    ASSERT_EQ(login(ann, kAnn), 1);
    ASSERT_EQ(login(cid, kCid), 1);
    const std::string sip = "bob/sip:bob@example.org";

    struct Case {
        std::string command;  // "%" stands for the client
        uint8_t type;
        uint32_t w4;  // ~0: the client's own id
        uint32_t w8;
        std::string payload;  // NUL-separated strings, terminated
        int channel;
    } cases[] = {
        {"callto % sip:dan@example.org", 4, 0, 20, std::string("sip:dan@example.org") + '\0', 0},
        {"sipcall % \"" + sip + "\"", 37, 0, uint32_t(sip.size() + 1), sip + '\0', 0},
        {"sipfail % 486", 38, 486, 0, "", 0},
        {"sipmember % \"" + sip + "\"", 39, 0, uint32_t(sip.size() + 1), sip + '\0', 0},
        {"sipmember %", 39, 0, 0, "", 0},
        {"remove % \"" + sip + "\"", 46, participantId(sip), 0, "", 0},
        {"contacts %", 50, ~0u, 0, "", 4},
        {"database %", 51, ~0u, 0, "", 4},
    };
    for (const Case &k : cases) {
        for (Client *to : std::vector<Client *>{&ann, &cid}) {
            std::string name = to == &ann ? kAnn : kCid;
            std::string cmd = k.command;
            cmd.replace(cmd.find('%'), 1, "\"" + name + "\"");
            server.command(cmd);
            Received r = expect(*to, k.type);
            EXPECT_EQ(r.header.word4, k.w4 == ~0u ? participantId(name) : k.w4) << cmd;
            EXPECT_EQ(r.header.word8, k.w8) << cmd;
            EXPECT_EQ(std::string(r.payload.begin(), r.payload.end()), k.payload) << cmd;
            if (to == &ann) {
                EXPECT_EQ(r.channel, k.channel) << cmd;
            }
        }
    }

    // 29 only to UDP clients; word 4 holds the port as given.
    server.command("nat \"" + kAnn + "\" 438697984 192.0.2.7");
    Received nat = expect(ann, 29);
    EXPECT_EQ(nat.header.word4, 438697984u);
    EXPECT_EQ(std::string(nat.payload.begin(), nat.payload.end()), std::string("192.0.2.7\0\0", 11));
    server.command("nat \"" + kCid + "\" 7000 192.0.2.7");
    EXPECT_GE(waitLine({"\"cmd\":\"nat\"", "\"ok\":false"}), 0);

    // G.722 frames of a SIP member: 160 bytes each, stamps 20 ms apart.
    server.command("g722 \"" + kAnn + "\" \"" + sip + "\" - 3");
    for (uint32_t i = 0; i < 3; ++i) {
        Received g = expect(ann, 41);
        EXPECT_EQ(g.channel, 1);
        EXPECT_EQ(g.header.word4, participantId(sip));
        EXPECT_EQ(g.header.word8, 160u | (20u * i) << 16);
        EXPECT_EQ(g.payload.size(), 160u);
    }
    server.command("g722 \"" + kCid + "\" \"" + sip + "\" - 1");
    EXPECT_EQ(expect(cid, 41).payload.size(), 160u);

    server.command("callto Nobody x");
    EXPECT_GE(waitLine({"\"cmd\":\"callto\"", "\"ok\":false"}), 0);
}

TEST_F(ConfServer, PlaysSipGateway)
{
    startServer();
    UdpClient &ann = udp();
    ASSERT_EQ(login(ann, kAnn), 1);
    uint32_t a = participantId(kAnn);
    auto toServer = [&](uint8_t type, uint32_t w8, const Bytes &payload) {
        ann.send({a}, header(type, type == 37 ? 0 : a, w8), payload, 0);
    };

    Bytes address = bytesOf("sip:bob@example.org");
    toServer(37, uint32_t(address.size()), address);
    Received member = expect(ann, 39);
    EXPECT_EQ(member.payload, bytesOf("bob/sip:bob@example.org"));
    toServer(52, 0, {});
    EXPECT_EQ(expect(ann, 46).header.word4, participantId("bob/sip:bob@example.org"));

    // Commands arrive on the server's own channel: wait until it is in force.
    server.command("gateway fail 404");
    ASSERT_GE(waitLine({"\"cmd\":\"gateway\"", "\"ok\":true"}), 0);
    toServer(37, uint32_t(address.size()), address);
    EXPECT_EQ(expect(ann, 38).header.word4, 404u);

    // An incoming SIP call that the client accepts joins as a SIP member.
    server.command("sipcall \"" + kAnn + "\" \"carol/sip:carol@example.org\"");
    expect(ann, 37);
    toServer(43, 0, {});
    EXPECT_EQ(expect(ann, 39).payload, bytesOf("carol/sip:carol@example.org"));

    toServer(45, 3 << 16, {});
    EXPECT_GE(waitLine({"\"action\":\"dtmf\"", "\"key\":3"}), 0);
    toServer(44, 0, {});
    EXPECT_GE(waitLine({"\"action\":\"sip refuse\""}), 0);
}

TEST_F(ConfServer, WithholdsDelaysAndDrops)
{
    startServer();
    UdpClient &ann = udp();
    TcpClient &cid = tcp();
    ASSERT_EQ(login(ann, kAnn), 1);
    ASSERT_EQ(login(cid, kCid), 1);
    uint32_t a = participantId(kAnn);

    server.command("withhold 16");
    ASSERT_GE(waitLine({"\"cmd\":\"withhold\"", "\"ok\":true"}), 0);
    ann.sendFrame(loginFrame(kAnn, 5792), 0, true);
    EXPECT_GE(waitLine({"\"type\":16", "\"action\":\"withheld\""}), 0);
    // A later reply on the same channel arrives; the withheld one never does.
    ann.send({a}, header(27, 0, uint32_t(bytesOf(kCid).size())), bytesOf(kCid), 0);
    expect(ann, 27);
    Received none;
    EXPECT_FALSE(ann.take(16, none));

    // Commands arrive on the server's own channel: wait until both are in force.
    server.command("answer 16");
    server.command("delay 27 50");
    ASSERT_GE(waitLine({"\"cmd\":\"answer\"", "\"ok\":true"}), 0);
    ASSERT_GE(waitLine({"\"cmd\":\"delay\"", "\"ok\":true"}), 0);
    EXPECT_EQ(login(ann, kAnn), 1);
    ann.send({a}, header(27, 0, uint32_t(bytesOf(kCid).size())), bytesOf(kCid), 0);
    EXPECT_GE(waitLine({"\"type\":27", "\"action\":\"delayed\""}), 0);
    EXPECT_NE(expect(ann, 27).header.word8, 0u);

    server.command("drop \"" + kAnn + "\"");
    EXPECT_TRUE(wait([&] { return ann.closed; }));
    // A silent drop sends nothing, but frees the name at once.
    UdpClient &again = udp();
    ASSERT_EQ(login(again, kAnn), 1);
    server.command("drop \"" + kAnn + "\" silent");
    ASSERT_GE(waitLine({"\"cmd\":\"drop\"", "\"ok\":true"}, 0), 0);
    UdpClient &third = udp();
    EXPECT_EQ(login(third, kAnn), 1);
    EXPECT_FALSE(again.closed);
    server.command("drop \"" + kCid + "\"");
    EXPECT_TRUE(wait([&] { return cid.closed; }));
    EXPECT_GE(waitLine({"\"event\":\"disconnect\"", "\"reason\":\"dropped by command\""}), 0);
}

// A client that goes without logging off is removed for those it exchanged
// relayed messages with (46 naming it), over either transport; a client it
// never met hears nothing.
TEST_F(ConfServer, AClientGoneWithoutLogOffIsRemovedForItsPartners)
{
    startServer();
    UdpClient &ann = udp();
    UdpClient &bob = udp();
    TcpClient &cid = tcp();
    UdpClient &dan = udp();
    ASSERT_EQ(login(ann, kAnn), 1);
    ASSERT_EQ(login(bob, kBob), 1);
    ASSERT_EQ(login(cid, kCid), 1);
    ASSERT_EQ(login(dan, "Dan/dan@example.org"), 1);
    Bytes fromDan = bytesOf("Dan/dan@example.org");
    dan.send({participantId(kBob)}, header(128, participantId("Dan/dan@example.org"), uint32_t(fromDan.size())),
             fromDan, 4);
    expect(bob, 128);
    const uint32_t a = participantId(kAnn), b = participantId(kBob), c = participantId(kCid);
    Bytes chat = bytesOf(kAnn);
    ann.send({b, c}, header(128, a, uint32_t(chat.size())), chat, 4);
    expect(bob, 128);
    expect(cid, 128);

    server.command("drop \"" + kAnn + "\" silent");
    EXPECT_EQ(expect(bob, 46).header.word4, a);
    EXPECT_EQ(expect(cid, 46).header.word4, a);
    Received none;
    EXPECT_FALSE(dan.take(46, none));

}

TEST_F(ConfServer, WithoutUdpClientsUseTcpAndTheConnectResponder)
{
    startServer({"--no-udp"});
    EXPECT_GE(findLine(server, {"\"event\":\"ready\"", "\"udp\":null"}), 0);

    auto viaProxy = std::make_unique<TcpClient>();
    EXPECT_EQ(viaProxy->connectViaProxy(proxyPort, "usl.example.org:" + std::to_string(tcpPort)),
              "HTTP/1.1 200 Connection established");
    TcpClient &ann = adopt(std::move(viaProxy));
    // The client always asks for port 443; that reaches this server as well.
    auto fixedPort = std::make_unique<TcpClient>();
    EXPECT_EQ(fixedPort->connectViaProxy(proxyPort, "usl.example.org:443"), "HTTP/1.1 200 Connection established");
    TcpClient &cid = adopt(std::move(fixedPort));
    ASSERT_EQ(login(ann, kAnn), 1);
    ASSERT_EQ(login(cid, kCid), 1);
    Bytes chat = bytesOf(kAnn);
    ann.send({participantId(kCid)}, header(128, participantId(kAnn), uint32_t(chat.size())), chat);
    EXPECT_EQ(expect(cid, 128).payload, chat);

    // The responder is no open proxy: other targets are refused.
    TcpClient other;
    EXPECT_EQ(other.connectViaProxy(proxyPort, "example.org:25"), "HTTP/1.1 403 Forbidden");
}

TEST_F(ConfServer, RefusesToStartWithoutAUsableKey)
{
    std::string shortKey = keyFile_ + ".short";
    std::ofstream(shortKey) << std::string(31, 'k');
    struct Case {
        std::vector<std::string> args;
        std::string envKey;
        std::string error;
    } cases[] = {
        {{}, "", "no payload key"},
        {{}, shortKey, "must hold exactly 32 bytes"},
        {{}, keyFile_ + ".missing", "cannot open key file"},
        {{"--key-file", shortKey}, keyFile_, "must hold exactly 32 bytes"},  // the option wins
    };
    for (const Case &k : cases) {
        ServerProcess p;
        std::vector<std::string> args = k.args;
        for (const char *opt : {"--udp-port", "--tcp-port", "--proxy-port"}) {
            args.push_back(opt);
            args.push_back(std::to_string(testsupport::freeLoopbackPort()));
        }
        EXPECT_FALSE(p.start(args, k.envKey));
        EXPECT_NE(p.errors.find(k.error), std::string::npos) << p.errors;
        EXPECT_EQ(p.errors.find("kkkk"), std::string::npos);
    }
    std::remove(shortKey.c_str());
}

// Brings the loopback interface of a fresh network namespace up.
bool loopbackUp()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

TEST_F(ConfServer, StartsServesAndStopsOnItsDefaultPorts)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "port 443 needs root";
    // In a network namespace of its own the default ports are always free;
    // the check runs in a child that enters it and reports by exit status.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNET) != 0 || !loopbackUp())
            _exit(77);
        udpPort = 3443;
        tcpPort = 443;
        auto check = [&] {
            if (!server.start({"--proxy-port", "0"}, keyFile_))
                return 10;
            if (findLine(server, {"\"event\":\"ready\"", "\"udp\":3443", "\"tcp\":443"}) < 0)
                return 11;
            if (login(udp(), kAnn) != 1 || login(tcp(), kBob) != 1)
                return 12;
            if (server.stop() != 0 || findLine(server, {"\"event\":\"stopped\""}) < 0)
                return 13;
            return 0;
        };
        int code = check();
        server.stop();  // never leave a server behind in the namespace
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no network namespace available";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 start, 11 ready line, 12 logins, 13 stop";
}

} // namespace
