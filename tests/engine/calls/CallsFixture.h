#pragma once
// An engine with the real membership and call code, its messages caught as
// they leave: the fallback stream stands in for the server link, so every
// frame is read back as the server would read it (destination list, header,
// deciphered payload) and must keep that stream in step.

#include "PayloadCipher.h"
#include "engine/ConferenceRecord.h"
#include "engine/SenderRules.h"
#include "engine/BaseTCP.h"
#include "engine/CallState.h"
#include "engine/CallTCP.h"
#include "engine/ChannelTable.h"
#include "engine/Dispatcher.h"
#include "engine/Messages.h"
#include "tests/support/RecordingFront.h"
#include "tests/support/ServiceDoubles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace callstest {

struct Sent {
    std::vector<uint32_t> dst;
    uint8_t type = 0;
    uint32_t w4 = 0;
    uint32_t w8 = 0;
    std::string payload;
};

inline uint32_t idOf(const std::string &name)
{
    return calc_crc(name.data(), int(name.size()));
}

inline std::string named(const std::string &name)
{
    return name + std::string(1, '\0');
}

inline std::vector<unsigned char> message(uint8_t type, uint32_t w4, uint32_t w8,
                                          const std::string &payload = std::string())
{
    std::vector<unsigned char> m(msg::kHeaderBytes + payload.size());
    msg::writeHeader(m.data(), type, w4, w8);
    std::memcpy(m.data() + msg::kHeaderBytes, payload.data(), payload.size());
    return m;
}

inline std::string flat(const testsupport::RecordedEvent &e)
{
    std::string s = e.name;
    for (const auto &a : e.args)
        s += " " + a;
    return s;
}

class CallsFixture : public ::testing::Test
{
protected:
    static constexpr const char *kOwn = "Own One/own@example.org";

    void SetUp() override
    {
        unsigned char key[kPayloadKeyBytes];
        for (int i = 0; i < kPayloadKeyBytes; ++i)
            key[i] = uint8_t(0xA5 ^ (i * 11));
        setPayloadKey(key);
        clr_numlist(kOwn);
        clr_videolist();
        conference::clear();
        callstate::set(0, "");
        callstate::setSipPending(false);
        BaseTCP::setFallbackConnected(true);
        m_korvan = &engine;
        moderator = 3;
    }

    void TearDown() override
    {
        BaseTCP::setFallbackConnected(false);
        clr_numlist(kOwn);
        conference::clear();
        callstate::set(0, "");
        callstate::setSipPending(false);
        SoundOut.clear();
        decoder[0].clear();
        decoder[1].clear();
        m_pVideoEncSession[0].take();
        m_pVideoEncSession[1].take();
        g_recording.take();
        m_korvan = nullptr;
        moderator = 3;
    }

    // Every frame sent since the last call, oldest first.
    std::vector<Sent> sent()
    {
        std::vector<Sent> out;
        const std::vector<unsigned char> bytes = BaseTCP::takeFallbackOutput();
        size_t at = 0;
        while (at < bytes.size()) {
            Sent s;
            for (;;) {
                EXPECT_LE(at + 4, bytes.size());
                if (at + 4 > bytes.size())
                    return out;
                const uint32_t id = msg::readU32(&bytes[at]);
                at += 4;
                if (id == 0)
                    break;
                s.dst.push_back(id);
            }
            EXPECT_LE(at + msg::kHeaderBytes, bytes.size());
            if (at + msg::kHeaderBytes > bytes.size())
                return out;
            const int cipher = msg::fallbackCipherLength(&bytes[at]);
            const size_t frameLength = size_t(msg::kHeaderBytes + cipher);
            EXPECT_LE(at + frameLength, bytes.size());
            if (at + frameLength > bytes.size())
                return out;
            unsigned char plain[msg::kHeaderBytes + msg::kMaxFallbackCipherPayload];
            const int n = msg::openFrame(&bytes[at], int(frameLength), plain, msg::kMaxFallbackCipherPayload);
            EXPECT_GE(n, msg::kHeaderBytes);
            if (n < msg::kHeaderBytes)
                return out;
            at += frameLength;
            s.type = plain[0];
            s.w4 = msg::readU32(plain + 4);
            s.w8 = msg::readU32(plain + 8);
            s.payload.assign(reinterpret_cast<const char *>(plain + msg::kHeaderBytes), size_t(n - msg::kHeaderBytes));
            out.push_back(s);
        }
        return out;
    }

    std::vector<std::string> events() const
    {
        std::vector<std::string> out;
        for (const auto &e : engine.events())
            out.push_back(flat(e));
        return out;
    }

    void deliver(const std::vector<unsigned char> &m) { dispatcher.demux_data(nullptr, m.data(), int(m.size())); }

    testsupport::ScopedServices services;
    testsupport::RecordingFront engine{kOwn};
    Dispatcher dispatcher{&engine};
};

} // namespace callstest
