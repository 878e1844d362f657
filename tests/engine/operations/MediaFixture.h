/*
 * Sets up a small conference in the engine's global state and records what reaches its receivers.
 * MediaWorld installs the key, the front, the dispatcher, the member list, the receivers and the
 * links, and undoes most of that in its destructor. A test builds a plain message with message()
 * and u32s(), passes it to deliver(), and then reads the call log, the sharing double or the
 * front. Because the state is global, one world should exist at a time.
 */
#pragma once
// A conference of the own client with two members (Bob in slot 1, Carol in
// slot 2) whose receivers record what the dispatcher hands them, for the
// media, file and sharing messages; a plain dispatcher dispatches.

#include "PayloadCipher.h"
#include "engine/ConferenceRecord.h"
#include "engine/SenderRules.h"
#include "engine/BaseTCP.h"
#include "engine/Dispatcher.h"
#include "engine/ChannelTable.h"
#include "engine/Ckorvan.h"
#include "engine/Messages.h"
#include "engine/Operations.h"
#include "engine/enet/enet.h"
#include "tests/support/RecordingFront.h"
#include "tests/support/ServiceDoubles.h"
#include "tests/support/TestClock.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace opstest {

inline const std::string kOwn = "Own/own@example.org";
inline const std::string kBob = "Bob/bob@example.org";       // slot 1
inline const std::string kCarol = "Carol/carol@example.org"; // slot 2
inline const std::string kEve = "Eve/eve@example.org";       // no member

// The id under which a name is known on the links: the CRC over its characters, without a
// terminating zero.
inline uint32_t idOf(const std::string &name)
{
    return calc_crc(name.data(), int(name.size()));
}

// Writes one log line for each buffer, with the codec path that was chosen, such as "speex slot 1
// len 38 stamp 7". The log is borrowed and must outlive the receiver.
class RecordingAudio : public IAudioReceiver
{
public:
    RecordingAudio(testsupport::CallLog *log, int slot) : m_log(log), m_slot(slot) {}
    void AddBuffer(unsigned char *d, int n, unsigned short stamp) override { add("speex", d, n, stamp); }
    void AddSIPBuffer(unsigned char *d, int n, unsigned short stamp) override { add("g722", d, n, stamp); }
    short *GetFrame() override { return m_frame; }
    int GetDelay() override { return 0; }

private:
    void add(const char *what, const unsigned char *d, int n, unsigned short stamp)
    {
        // Reading every byte lets the address sanitizer see a bad length.
        unsigned sum = 0;
        for (int i = 0; i < n; ++i)
            sum += d[i];
        (void)sum;
        m_log->add(std::string(what) + " slot " + std::to_string(m_slot) + " len " + std::to_string(n)
                   + " stamp " + std::to_string(stamp));
    }
    testsupport::CallLog *m_log;
    int m_slot;
    short m_frame[640] = {};
};

// Stands for one stream of one member and logs its whole life as "stream/slot". Since the
// destructor logs too, a test can tell a session that was closed from one whose last owner has let
// go.
class RecordingDecoder : public testsupport::FakeDecoderSession
{
public:
    RecordingDecoder(testsupport::CallLog *log, int stream, int slot)
        : FakeDecoderSession(stream, slot), m_log(log)
    {
    }
    ~RecordingDecoder() override { m_log->add("end " + where()); }
    void close() override { m_log->add("close " + where()); }
    // m points at the message header while n counts only the payload, so kHeaderBytes + n bytes
    // must be readable. Each is read, which lets the address sanitizer catch a length that is too
    // big.
    int PlayFrame(const uint8_t *m, int n, int end, int time, int seq) override
    {
        unsigned sum = 0;
        for (int i = 0; i < msg::kHeaderBytes + n; ++i)
            sum += m[i];
        (void)sum;
        m_log->add("play " + where() + " type " + std::to_string(m[0]) + " len " + std::to_string(n)
                   + " end " + std::to_string(end) + " time " + std::to_string(time) + " seq "
                   + std::to_string(seq));
        return 0;
    }

private:
    std::string where() const { return std::to_string(stream()) + "/" + std::to_string(slot()); }
    testsupport::CallLog *m_log;
};

// Records the message type (byte 0) and the length of what sharing receives. The entries go to the
// log of the base double, not to MediaWorld::log.
class RecordingSharing : public testsupport::FakeSharing
{
public:
    bool hasAppItem() const override { return item; }
    int read_png(const unsigned char *m, int length) override
    {
        log.add("read_png " + std::to_string(m[0]) + " " + std::to_string(length));
        return 0;
    }
    void setMessage(const unsigned char *m, int length) override
    {
        log.add("setMessage " + std::to_string(m[0]) + " " + std::to_string(length));
    }
    // What hasAppItem() answers; a test sets it to true to play an open sharing item.
    bool item = false;
};

// Builds a plain message. w8 is written as given and not derived from the payload, so a test can
// also announce a length that does not match.
inline std::vector<unsigned char> message(uint8_t type, uint32_t w4, uint32_t w8,
                                          const std::string &payload = std::string())
{
    std::vector<unsigned char> m(msg::kHeaderBytes + payload.size());
    msg::writeHeader(m.data(), type, w4, w8);
    std::memcpy(m.data() + msg::kHeaderBytes, payload.data(), payload.size());
    return m;
}

// Packs words for use as payload, 4 bytes each: two words give 8 bytes. The explicit length in
// append keeps zero bytes, which a C string would cut off.
inline std::string u32s(std::initializer_list<uint32_t> words)
{
    std::string s;
    for (uint32_t w : words) {
        unsigned char b[4];
        msg::writeU32(b, w);
        s.append(reinterpret_cast<const char *>(b), 4);
    }
    return s;
}

// Installs the conference and its recording receivers for its lifetime.
class MediaWorld
{
public:
    MediaWorld()
    {
        // A fixed pattern, so each world uses the same key and a test can open what the engine
        // sealed.
        unsigned char key[kPayloadKeyBytes];
        for (int i = 0; i < kPayloadKeyBytes; ++i)
            key[i] = uint8_t(0x33 ^ (i * 5));
        setPayloadKey(key);
        services.settingsDouble.set("Bit Rate", 0);
        win = &sharing;
        // The front is owned here, while m_korvan and the dispatcher hold plain pointers to it;
        // the destructor therefore releases it after both.
        front = std::make_unique<testsupport::RecordingFront>(kOwn.c_str());
        m_korvan = front.get();
        session = std::make_unique<Dispatcher>(front.get());
        // The list starts again with the own name, then the members join. The order of the two
        // calls gives Bob slot 1 and Carol slot 2, which the receivers below rely on.
        clr_numlist(kOwn.c_str());
        set_cname(kBob.c_str());
        set_cname(kCarol.c_str());
        for (int slot = 1; slot <= 2; ++slot) {
            SoundOut.set(slot, std::make_shared<RecordingAudio>(&log, slot));
            for (int stream = 0; stream < 2; ++stream)
                decoder[stream].set(slot, std::make_shared<RecordingDecoder>(&log, stream, slot));
        }
        for (int s = 0; s < 2; ++s) {
            // Shared with the engine's holder, so a test can still inspect an encoder after the
            // engine has dropped it.
            encoders[s] = std::make_shared<testsupport::FakeEncoderSession>(s, 0, 0);
            m_pVideoEncSession[s].set(encoders[s]);
        }
        ops::clearRemoteControl();
        conference::clear();
        enterCriticalSection();
        // These peers are bare structures with no host behind them; they serve to tell the
        // dispatcher which link a message came from.
        BaseTCP::usl_peer = &serverLink;
        BaseTCP::setLinkId(&bobLink, idOf(kBob));
        BaseTCP::setLinkId(&carolLink, idOf(kCarol));
        leaveCriticalSection();
    }
    ~MediaWorld()
    {
        enterCriticalSection();
        // serverLink is a member of this object, so the global pointer to it must not outlast it.
        BaseTCP::usl_peer = nullptr;
        leaveCriticalSection();
        ops::clearRemoteControl();
        conference::clear();
        // Receivers write to the log when they are destroyed. Clearing the holders in the
        // destructor's body lets them do so while the log member still exists.
        SoundOut.clear();
        decoder[0].clear();
        decoder[1].clear();
        m_pVideoEncSession[0].take();
        m_pVideoEncSession[1].take();
        clr_numlist(kOwn.c_str());
        session.reset();
        m_korvan = nullptr;
        front.reset();
        win = nullptr;
    }

    // Every other request would fall under the dispatcher's request spacing.
    void deliver(const std::vector<unsigned char> &m, ENetPeer *link = nullptr)
    {
        clock.advance(1000);
        // Without a link the message arrives as if from the server; pass &bobLink or &carolLink
        // for one that comes directly from a member.
        session->demux_data(link ? link : &serverLink, m.data(), int(m.size()));
    }

    // Members are destroyed in reverse order, so the clock and the service doubles, declared
    // first, outlive the front and the dispatcher.
    testsupport::TestClock clock;
    testsupport::ScopedServices services;
    RecordingSharing sharing;
    testsupport::CallLog log;
    std::unique_ptr<testsupport::RecordingFront> front;
    std::unique_ptr<Dispatcher> session;
    std::shared_ptr<testsupport::FakeEncoderSession> encoders[2];
    ENetPeer serverLink{};
    ENetPeer bobLink{};
    ENetPeer carolLink{};
};

} // namespace opstest
