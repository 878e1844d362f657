// The pure pieces of the direct links: the connect policy, numeric address
// resolution, the offer message, the NAT opening order and the offer window.

#include "engine/ConferenceRecord.h"
#include "engine/PeerLink.h"

#include "engine/Messages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One row of the policy table: rows are filled by position, so the field order here must stay in
// step with the initialisers below.
struct PolicyCase {
    const char *what;
    int useP2P;
    // Untranslated hosts are written with equal public and local addresses; a difference between
    // the two stands for address translation on that side.
    const char *ownPublic, *ownLocal, *offeredPublic, *offeredLocal;
    bool connect;
};

TEST(PeerLinkPolicy, AddressPairsThatLinkAndThatDoNot)
{
    const PolicyCase cases[] = {
        {"1: same public address", 1, "203.0.113.7", "192.168.1.5", "203.0.113.7", "192.168.1.9", true},
        {"1: other public address", 1, "203.0.113.7", "192.168.1.5", "203.0.113.8", "192.168.1.9", false},
        {"1: neighbours without translation", 1, "10.0.0.5", "10.0.0.5", "10.0.0.9", "10.0.0.9", false},
        {"1: both empty before the first login reply", 1, "", "192.168.1.5", "", "192.168.1.9", true},
        {"2: same public address", 2, "203.0.113.7", "192.168.1.5", "203.0.113.7", "192.168.1.9", true},
        {"2: one /24 network, no translation", 2, "10.0.0.5", "10.0.0.5", "10.0.0.9", "10.0.0.9", true},
        {"2: the next /24 network", 2, "10.0.0.5", "10.0.0.5", "10.0.1.9", "10.0.1.9", false},
        {"2: own side behind translation", 2, "10.0.0.5", "192.168.0.5", "10.0.0.9", "10.0.0.9", false},
        {"2: offerer behind translation", 2, "10.0.0.5", "10.0.0.5", "10.0.0.9", "192.168.0.9", false},
        {"2: offered public address no IPv4", 2, "10.0.0.5", "10.0.0.5", "10.0.0.9x", "10.0.0.9x", false},
        {"2: own public address empty", 2, "", "", "10.0.0.9", "10.0.0.9", false},
        {"3: always", 3, "203.0.113.7", "192.168.1.5", "198.51.100.1", "172.16.0.1", true},
        {"0: never", 0, "203.0.113.7", "192.168.1.5", "203.0.113.7", "192.168.1.9", false},
        {"negative: never", -1, "203.0.113.7", "192.168.1.5", "203.0.113.7", "192.168.1.9", false},
        {"unknown value: never", 4, "203.0.113.7", "192.168.1.5", "203.0.113.7", "192.168.1.9", false},
        {"0 with an IPv6 local address", 0, "203.0.113.7", "2001:db8::5", "198.51.100.1", "10.0.0.1", true},
        {"1 with the IPv6 loopback", 1, "203.0.113.7", "::1", "198.51.100.1", "10.0.0.1", true},
        {"IPv6 offerer, IPv4 self", 0, "203.0.113.7", "10.0.0.5", "2001:db8::9", "2001:db8::9", false},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's text
    // says which one failed.
    for (const auto &c : cases)
        EXPECT_EQ(peerlink::shouldConnect(c.useP2P, c.ownPublic, c.ownLocal, c.offeredPublic, c.offeredLocal),
                  c.connect)
            << c.what;
}

TEST(PeerLinkAddresses, OnlyNumericAddressesResolveAndTheirCountIsBounded)
{
    // The calls below pass 4 as the capacity, so this array must hold at least four entries.
    ENetAddress out[peerlink::kMaxNatAddresses];
    ASSERT_EQ(peerlink::numericAddresses("192.168.1.23", 5792, out, 4), 1);
    // An IPv4 address comes back in IPv4-mapped IPv6 form: ten zero bytes, two 0xFF bytes, then
    // the four address bytes.
    const uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 168, 1, 23};
    EXPECT_EQ(std::memcmp(out[0].host, mapped, 16), 0);
    // The port is kept in host byte order, so it compares directly with the number passed in.
    EXPECT_EQ(out[0].port, 5792);
    ASSERT_EQ(peerlink::numericAddresses("::1", 5704, out, 4), 1);
    EXPECT_EQ(out[0].host[15], 1);
    EXPECT_EQ(out[0].port, 5704);
    // Names never reach the name service; nor does anything else that is no address.
    for (const char *text : {"localhost", "example.org", "", "1.2.3.4 ", "1.2.3.4/24", "[::1]", "::1%"})
        EXPECT_EQ(peerlink::numericAddresses(text, 5700, out, 4), 0) << '"' << text << '"';
    // A null text and a capacity of zero both give a count of 0 instead of an error.
    EXPECT_EQ(peerlink::numericAddresses(nullptr, 5700, out, 4), 0);
    EXPECT_EQ(peerlink::numericAddresses("10.0.0.1", 5700, out, 0), 0);
}

TEST(PeerLinkOffer, BuildsTheOfferAndReadsItBackWithinItsLength)
{
    unsigned char m[600];
    const int n = peerlink::buildOffer(m, sizeof m, 0x11223344u, 5704, "203.0.113.7", "192.168.1.5");
    // Twelve header bytes, then each 11-character address with its NUL.
    ASSERT_EQ(n, 12 + 11 + 1 + 11 + 1);
    EXPECT_EQ(m[0], msg::kPeerLinkOffer);
    EXPECT_EQ(msg::readU32(m + 4), 0x11223344u);
    // The third word packs the port into the upper 16 bits and the byte count of both texts, NULs
    // included, into the low 12 bits: 2 * 12 = 24.
    EXPECT_EQ(msg::readU32(m + 8), (5704u << 16) | 24u);
    peerlink::Offer offer;
    ASSERT_TRUE(peerlink::parseOffer(m, n, &offer));
    EXPECT_EQ(offer.from, 0x11223344u);
    EXPECT_EQ(offer.port, 5704);
    EXPECT_STREQ(offer.publicAddress, "203.0.113.7");
    EXPECT_STREQ(offer.localAddress, "192.168.1.5");

    // An empty public address (before the first login reply) still offers.
    ASSERT_EQ(peerlink::buildOffer(m, sizeof m, 1, 5700, "", "10.0.0.1"), 12 + 1 + 9);
    EXPECT_EQ(msg::readU32(m + 8) & 0xFFF, 10u);

    // Texts are cut to 255 characters on both sides; the length field stays exact.
    const QString longText(300, QLatin1Char('9'));
    const int cut = peerlink::buildOffer(m, sizeof m, 1, 5700, longText, longText);
    // Each 300-character text shrinks to 255 plus a NUL, so the message takes 524 bytes and fits
    // in the 600-byte buffer.
    ASSERT_EQ(cut, 12 + 2 * 256);
    EXPECT_EQ(int(msg::readU32(m + 8) & 0xFFF), 2 * 256);
    // A buffer too small for the 524 bytes gives -1, not a shortened offer.
    EXPECT_EQ(peerlink::buildOffer(m, 100, 1, 5700, longText, longText), -1);

    // A received offer whose texts lack their NULs, or are too long, is read
    // only as far as its length and its fields go.
    std::string wire(12, '\0');
    // The header's length field stays zero although 400 bytes follow, so the text read below is
    // bounded by the size passed in, not by that field.
    wire[0] = char(msg::kPeerLinkOffer);
    wire += std::string(400, 'a');
    ASSERT_TRUE(peerlink::parseOffer(reinterpret_cast<const unsigned char *>(wire.data()), int(wire.size()), &offer));
    EXPECT_EQ(std::strlen(offer.publicAddress), 255u);
    // The first text never ended, so the 145 bytes left after its 255 are not taken as the second
    // address.
    EXPECT_STREQ(offer.localAddress, "");
    // One byte short of the 12-byte header.
    EXPECT_FALSE(peerlink::parseOffer(m, 11, &offer));
    // Only the type byte changes and the full length is passed, so the refusal comes from the
    // type.
    m[0] = msg::kPeerLinkHello;
    EXPECT_FALSE(peerlink::parseOffer(m, cut, &offer));
}

TEST(PeerLinkNat, PortFromEitherHalfOfWordFourAndTheDatagram)
{
    EXPECT_EQ(peerlink::natOrderPort(6699u << 16), 6699);
    // The upper half wins when both halves are set; the lower one counts only when the upper is
    // zero, as with 7000 on the next line.
    EXPECT_EQ(peerlink::natOrderPort(6699u << 16 | 7000u), 6699);
    EXPECT_EQ(peerlink::natOrderPort(7000u), 7000);
    EXPECT_EQ(peerlink::natOrderPort(0u), 0);
    unsigned char d[peerlink::kNatDatagramBytes];
    peerlink::buildNatDatagram(d, 0xA1B2C3D4u);
    // The id sits in bytes 4 to 7 with its lowest byte first, so 0xA1B2C3D4 goes out as D4 C3 B2
    // A1.
    const unsigned char expected[12] = {1, 0, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(d, expected, 12), 0);
}

TEST(PeerLinkOfferWindow, AnOfferBindsOnceForItsMemberWithinTheWindow)
{
    // The conference record outlives a single test, so it is cleared here and again at the end.
    conference::clear();
    const uint32_t bob = 0xB0B, carol = 0xCA201;
    const peerlink::Expected where = peerlink::expectedFrom("192.0.2.7", 6000, "10.0.0.7", 6004);
    ENetAddress from{}, elsewhere{};
    ASSERT_EQ(peerlink::numericAddresses("10.0.0.7", 6000, &from, 1), 1);
    ASSERT_EQ(peerlink::numericAddresses("10.0.0.8", 6000, &elsewhere, 1), 1);
    peerlink::noteOffer(1, bob, 1000, where);
    // The three refused takes must not use up the offer, since the matching one after them still
    // has to succeed.
    EXPECT_FALSE(peerlink::takeOffer(1, carol, 1001, from)) << "another member";
    EXPECT_FALSE(peerlink::takeOffer(2, bob, 1001, from)) << "another slot";
    EXPECT_FALSE(peerlink::takeOffer(1, bob, 1001, elsewhere)) << "another address";
    // The window's end is inclusive: an age of exactly kIdentifyWindowMs still binds.
    EXPECT_TRUE(peerlink::takeOffer(1, bob, 1000 + peerlink::kIdentifyWindowMs, from));
    EXPECT_FALSE(peerlink::takeOffer(1, bob, 1002, from)) << "only once";

    // Slot 1 was emptied by the successful take, so a fresh offer is needed to test the age alone;
    // the take below comes one millisecond past the window.
    peerlink::noteOffer(1, bob, 5000, where);
    EXPECT_FALSE(peerlink::takeOffer(1, bob, 5001 + peerlink::kIdentifyWindowMs, from)) << "too late";
    // The window holds across the clock's wrap.
    peerlink::noteOffer(3, carol, 0xFFFFFF00u, where);
    // Unsigned subtraction gives the age across the wrap: 0x100 - 0xFFFFFF00 is 0x200, or 512 ms.
    EXPECT_TRUE(peerlink::takeOffer(3, carol, 0x100u, from));
    // Slots outside 1..99 and id 0 never hold an offer.
    for (int slot : {0, -1, 100}) {
        peerlink::noteOffer(slot, bob, 1, where);
        EXPECT_FALSE(peerlink::takeOffer(slot, bob, 2, from));
    }
    // Slot 4 is valid here, so the refusal rests on the id alone; an id of 0 must not match a slot
    // that holds nothing.
    peerlink::noteOffer(4, 0, 1, where);
    EXPECT_FALSE(peerlink::takeOffer(4, 0, 2, from));
    conference::clear();
}

} // namespace
