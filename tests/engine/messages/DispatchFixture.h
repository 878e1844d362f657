/*
 * Turns a dispatcher's decisions into text that a test can compare. A test builds raw bytes with
 * the message helpers and feeds them to TestSession, which is both the dispatcher and the session
 * it hands messages to. Calls on the engine end up in TestEngine's `calls`, and media, link and
 * SIP messages in the session's `handed`, so the two logs together show which way a message went.
 */
#pragma once
// A recording test engine and session for the dispatcher: the membership
// entry points and the handlers of the media, direct-link and SIP code
// record their calls instead of acting.

#include "PayloadCipher.h"
#include "engine/BaseTCP.h"
#include "engine/CallState.h"
#include "engine/ChannelTable.h"
#include "engine/Dispatcher.h"
#include "engine/Messages.h"
#include "tests/support/RecordingFront.h"
#include "tests/support/ServiceDoubles.h"

#include <string>
#include <vector>

namespace msgtest {

class TestEngine : public testsupport::RecordingFront
{
public:
    using RecordingFront::RecordingFront;
    void member_add(const char *name, int kind) override
    {
        calls.add("member_add " + std::string(name) + " " + std::to_string(kind));
    }
    void member_remove(const char *name) override { calls.add("member_remove " + std::string(name)); }
    void hangup() override { calls.add("hangup"); }
    void call_failed(const char *name, int reason, const char *text) override
    {
        calls.add("call_failed " + std::string(name) + " " + std::to_string(reason) + " " + text);
    }
    void event_new_datagram(int slot, const unsigned char *data, int flag) override
    {
        // The data is logged as a C string, so a test's payload must contain a NUL.
        calls.add("datagram " + std::to_string(slot) + " " + reinterpret_cast<const char *>(data) + " "
                  + std::to_string(flag));
    }
    testsupport::CallLog calls;
};

class TestSession : public DispatchSession, public Dispatcher
{
public:
    // DispatchSession is the first base and so already constructed when its pointer goes to
    // Dispatcher.
    explicit TestSession(TestEngine *engine) : Dispatcher(engine, this) {}
    testsupport::CallLog handed;

protected:
    void demux_media(ENetPeer *, int slot, const unsigned char *m, int length) override
    {
        handed.add("media " + std::to_string(m[0]) + " slot " + std::to_string(slot) + " len "
                   + std::to_string(length));
    }
    void demux_link(ENetPeer *, const unsigned char *m, int) override
    {
        handed.add("link " + std::to_string(m[0]));
    }
    void demux_sip(const unsigned char *m, int) override { handed.add("sip " + std::to_string(m[0])); }
};

// Both words are written as given and not derived from the payload, so a test can also build a
// message whose fields do not fit its size.
inline std::vector<unsigned char> message(uint8_t type, uint32_t w4, uint32_t w8,
                                          const std::string &payload = std::string())
{
    std::vector<unsigned char> m(msg::kHeaderBytes + payload.size());
    msg::writeHeader(m.data(), type, w4, w8);
    std::memcpy(m.data() + msg::kHeaderBytes, payload.data(), payload.size());
    return m;
}

// A name payload with its NUL and the matching length field.
inline std::string named(const std::string &name)
{
    // Appending the literal "\0" would add nothing. named("Ann") has 4 bytes.
    return name + std::string(1, '\0');
}

inline uint32_t idOf(const std::string &name)
{
    // The CRC leaves out the NUL: 3 bytes for "Ann".
    return calc_crc(name.data(), int(name.size()));
}

// The key is the same on every run: its first bytes are 0x5A, 0x5D, 0x54.
inline void installTestKey()
{
    unsigned char key[kPayloadKeyBytes];
    for (int i = 0; i < kPayloadKeyBytes; ++i)
        key[i] = uint8_t(0x5A ^ (i * 7));
    setPayloadKey(key);
}

} // namespace msgtest
