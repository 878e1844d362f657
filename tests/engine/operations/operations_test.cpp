// The conference operations as they reach the wire: chat pieces, DTMF,
// removing members, the file messages and their limits; then own audio and
// the preview and sending commands against encoder-session doubles.

#include "WireFixture.h"

#include "engine/CallState.h"
#include "engine/CallTCP.h"
#include "engine/FileSink.h"

#include <QFile>
#include <QTemporaryDir>

#include <climits>

using namespace opstest;

namespace {

// True when a cut before byte `at` leaves every character whole. UTF-8 continuation bytes have the
// bit pattern 10xxxxxx, so masking with 0xC0 gives 0x80 for them alone; a position at or past the
// end also counts, which lets the final piece pass the same check.
bool utf8Boundary(const std::string &s, size_t at)
{
    return at >= s.size() || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
}

// `n` bytes of text whose multi-byte characters straddle every 960-byte cut.
std::string mixedText(size_t n)
{
    // Characters of 1, 2, 3 and 4 bytes, taken in turn, so one round adds 10 bytes.
    static const char *const pieces[] = {"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
    std::string s;
    for (size_t i = 0; s.size() < n; ++i) {
        // A character that would overshoot `n` is replaced by filler, so the result is exactly `n`
        // bytes and never ends in half a character. With n = 5: "a" and the two-byte character
        // make 3, the three-byte one would make 6, so "zz" follows.
        const std::string p = pieces[i % 4];
        if (s.size() + p.size() > n)
            s += std::string(n - s.size(), 'z');
        else
            s += p;
    }
    return s;
}

// The cut moves back from the limit to the nearest character start. In the four-byte text "ab"
// plus a two-byte character, limit 3 points at the second half of that character, so the piece is
// 2. If moving back would reach 0, the piece is the full limit instead, because a length of 0 for
// a non-empty text would keep a sending loop from advancing.
TEST(ChatCut, NeverInsideACharacter)
{
    // The literals with a "b" after an escape are written in two parts because a hex escape
    // swallows every hex digit behind it: "\xacb" would be read as one escape.
    struct Case {
        std::string text;
        int limit;
        int piece;
    } cases[] = {
        {"abcdef", 4, 4},
        {"abc", 960, 3},
        {"ab\xc3\xa9", 3, 2},            // two-byte character at the cut
        {"a\xe2\x82\xac" "b", 2, 1},     // three-byte
        {"a\xe2\x82\xac" "b", 3, 1},
        {"a\xe2\x82\xac" "b", 4, 4},
        {"\xf0\x9f\x98\x80z", 3, 3},     // no boundary in reach of the lead: cut at the limit
        {"a\xf0\x9f\x98\x80z", 4, 1},
        {"\x80\x80\x80\x80\x80", 3, 3},  // not UTF-8: still progresses
        {"", 960, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ops::chatPieceLength(c.text.data(), int(c.text.size()), c.limit), c.piece)
            << c.text << " " << c.limit;
}

class Operations : public WireFixture
{
protected:
    // A fixture member, so it is in place before the test body runs and each test starts with its
    // own log of played sounds.
    testsupport::FakeSoundPlayer sounds;
};

TEST_F(Operations, ChatGoesInPiecesOfAtMost960BytesWholeAndInOrder)
{
    const std::string own = kOwn;
    // One byte, exactly one full piece, one byte more than that, and a text that needs three
    // pieces.
    for (size_t length : {size_t(1), size_t(960), size_t(961), size_t(2000)}) {
        for (bool isPrivate : {false, true}) {
            const std::string text = mixedText(length);
            world->front->clearEvents();
            EXPECT_EQ(world->front->send_chat_message(isPrivate ? kCarol.c_str() : nullptr, text.c_str()), 0);
            // Rounds up to the number of pieces: 960 gives 1919 / 960 = 1, 961 gives 2 and 2000
            // gives 2959 / 960 = 3.
            const auto sent = collect((length + 959) / 960);
            std::string joined;
            size_t at = 0;
            for (const auto &s : sent) {
                ASSERT_EQ(s.type, 128);
                EXPECT_EQ(s.channel, 4);
                EXPECT_TRUE(s.reliable);
                EXPECT_EQ(s.w4, idOf(kOwn));
                // Word 8 holds two values: the upper 20 bits are all ones for a private message
                // and zero for a public one, the lower 12 bits are the payload length.
                EXPECT_EQ(s.w8 >> 12, isPrivate ? 0xFFFFFu : 0u);
                EXPECT_EQ(s.w8 & 0xFFF, s.payload.size());
                const std::vector<uint32_t> to = isPrivate ? std::vector<uint32_t>{idOf(kCarol)}
                                                           : std::vector<uint32_t>{idOf(kBob), idOf(kCarol)};
                EXPECT_EQ(s.destinations, to);
                // The payload is the own name, a NUL, the text piece and a NUL. This must be an
                // ASSERT: a shorter payload would make the unsigned subtraction below wrap round,
                // and it also rules out an empty piece.
                ASSERT_GT(s.payload.size(), own.size() + 2);
                EXPECT_EQ(s.payload.substr(0, own.size() + 1), own + std::string(1, '\0'));
                EXPECT_EQ(s.payload.back(), '\0');
                const std::string piece = s.payload.substr(own.size() + 1, s.payload.size() - own.size() - 2);
                EXPECT_LE(piece.size(), 960u);
                // The comparison acts as a factor of 0 or 1. A piece with more text behind it must
                // have at least 957 bytes, as keeping a character of up to 4 bytes whole costs at
                // most 3 of the 960; the last piece only has to be non-empty.
                EXPECT_GT(piece.size(), 956u * (at + piece.size() < text.size()));
                at += piece.size();
                EXPECT_TRUE(utf8Boundary(text, at));
                joined += piece;
            }
            EXPECT_EQ(joined, text) << length;
            // The user's own display gets the text once and uncut, however many pieces went out.
            const auto ev = world->front->eventsNamed("event_new_chat_message");
            ASSERT_EQ(ev.size(), 1u);
            EXPECT_EQ(ev[0].args, (std::vector<std::string>{own, isPrivate ? kCarol : "<null>", text,
                                                            isPrivate ? "true" : "false"}));
        }
    }
    // An empty text sends nothing but is still shown.
    world->front->clearEvents();
    world->front->send_chat_message(nullptr, "");
    EXPECT_TRUE(collect(0).empty());
    EXPECT_EQ(world->front->eventsNamed("event_new_chat_message").size(), 1u);
}

// Sending and sounding have separate limits: 12 is sent but makes no sound, 0 and 11 do both, and
// -1 does neither, which is why four calls give three messages and two sounds.
TEST_F(Operations, DtmfGoesToTheServerAndSoundsForTheDialPadKeys)
{
    Ckorvan::send_dtmf_digit(11);
    Ckorvan::send_dtmf_digit(12);
    Ckorvan::send_dtmf_digit(0);
    Ckorvan::send_dtmf_digit(-1);
    const auto sent = collect(3);
    ASSERT_EQ(sent.size(), 3u);
    const uint32_t keys[] = {11, 12, 0};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i].type, 45);
        EXPECT_EQ(sent[i].channel, 0);
        EXPECT_EQ(sent[i].destinations, std::vector<uint32_t>{idOf(kOwn)});
        EXPECT_EQ(sent[i].w4, idOf(kOwn));
        // The key sits in the upper half of word 8, so key 11 arrives as 0x000B0000.
        EXPECT_EQ(sent[i].w8, keys[i] << 16);
    }
    EXPECT_EQ(sounds.log.entries(), (std::vector<std::string>{"sounds/dtmf-11.wav", "sounds/dtmf-0.wav"}));
}

// The SIP rule looks at what follows the last "/", or at the whole name if there is none. A match
// sends type 52 addressed to the own id; any other member gets type 17 addressed to that member; a
// name that is neither returns 4 and sends nothing.
TEST_F(Operations, KickOffBySipRuleMemberAndUnknownName)
{
    const std::string sipMember = "Phone/sip:4711@gateway.example.org";
    const std::string notSip = "Ann sip:fan/ann@example.org"; // "sip:" but not after the last "/"
    set_cname(notSip.c_str());                                 // slot 3
    struct Case {
        std::string name;
        int result;
        int type;         // message sent, 0 none
        uint32_t dest;
        int channel;
        // What the video receivers log. Carol in slot 2 has both her streams ended, while the
        // member added above has no receivers to end.
        std::vector<std::string> closed;
    } cases[] = {
        {sipMember, 0, 52, idOf(kOwn), 0, {}},
        {"sip:someone@example.org", 0, 52, idOf(kOwn), 0, {}},
        {kCarol, 0, 17, idOf(kCarol), 4, {"end 0/2", "end 1/2"}},
        {notSip, 0, 17, idOf(notSip), 4, {}},
        {kEve, 4, 0, 0, 0, {}},
    };
    for (const auto &c : cases) {
        world->front->clearEvents();
        EXPECT_EQ(world->front->kick_off_participant(c.name.c_str()), c.result) << c.name;
        const auto sent = collect(c.type ? 1 : 0);
        if (c.type == 0) {
            EXPECT_TRUE(sent.empty()) << c.name;
            EXPECT_TRUE(world->front->events().empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].type, c.type);
        EXPECT_EQ(sent[0].w4, idOf(kOwn));
        EXPECT_EQ(sent[0].w8, 0u);
        EXPECT_EQ(sent[0].destinations, std::vector<uint32_t>{c.dest});
        EXPECT_EQ(sent[0].channel, c.channel);
        // Emptied on each round so that a row is compared only with what its own call caused.
        const auto log = world->log.entries();
        world->log.clear();
        EXPECT_EQ(log, c.closed) << c.name;
        // The front is told to close both streams' windows even for the member whose receivers
        // logged nothing; the SIP rule closes none.
        EXPECT_EQ(world->front->eventsNamed("event_close_video_window").size(), c.type == 17 ? 2u : 0u);
    }
    EXPECT_EQ(world->front->kick_off_participant(nullptr), 4);
}

// An empty name and a null one both address every member. Word 8 is the payload length in each
// message: for the start message that is 4 bytes of file size, the name and its NUL, so "a.txt"
// gives 4 + 5 + 1 = 10 and "b" gives 6.
TEST_F(Operations, FileMessagesByNameAndToAll)
{
    const unsigned char data[5] = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(world->front->send_file_start(kBob.c_str(), "a.txt", 70000), 0);
    EXPECT_EQ(world->front->send_file(kBob.c_str(), data, 5), 0);
    EXPECT_EQ(world->front->send_file_stop(kBob.c_str()), 0);
    EXPECT_EQ(world->front->send_file_start("", "b", 0), 0);
    EXPECT_EQ(world->front->send_file(nullptr, data, 5), 0);
    EXPECT_EQ(world->front->send_file_stop(nullptr), 0);
    const auto sent = collect(6);
    ASSERT_EQ(sent.size(), 6u);
    const std::vector<uint32_t> bob{idOf(kBob)};
    const std::vector<uint32_t> all{idOf(kBob), idOf(kCarol)};
    struct Expect {
        uint8_t type;
        uint32_t w8;
        std::string payload;
        std::vector<uint32_t> dest;
    } expect[] = {
        {32, 10, u32s({70000}) + "a.txt" + std::string(1, '\0'), bob},
        {33, 5, "hello", bob},
        {34, 0, "", bob},
        {32, 6, u32s({0}) + "b" + std::string(1, '\0'), all},
        {33, 5, "hello", all},
        {34, 0, "", all},
    };
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(sent[i].type, expect[i].type);
        EXPECT_EQ(sent[i].channel, 3);
        EXPECT_TRUE(sent[i].reliable);
        EXPECT_EQ(sent[i].w4, idOf(kOwn));
        EXPECT_EQ(sent[i].w8, expect[i].w8);
        EXPECT_EQ(sent[i].payload, expect[i].payload);
        EXPECT_EQ(sent[i].destinations, expect[i].dest);
    }
}

// Refusals return 2 and put nothing on the wire. The file size must lie between 0 and INT_MAX, and
// a start message must fit one frame: the 2020-character name would need 4 + 2020 + 1 = 2025
// bytes. A data length of 0 is no error, but it sends nothing either.
TEST_F(Operations, FileMessagesThatCannotTravelAreRefused)
{
    const std::vector<unsigned char> big(4096, 'x');
    const std::string longName(2020, 'n');
    EXPECT_EQ(world->front->send_file_start(kBob.c_str(), "a", -1), 2);
    EXPECT_EQ(world->front->send_file_start(kBob.c_str(), "a", int64_t(INT_MAX) + 1), 2);
    EXPECT_EQ(world->front->send_file_start(kBob.c_str(), nullptr, 1), 2);
    EXPECT_EQ(world->front->send_file_start(kBob.c_str(), longName.c_str(), 1), 2);
    EXPECT_EQ(world->front->send_file(kBob.c_str(), big.data(), 4096), 2);
    EXPECT_EQ(world->front->send_file(kBob.c_str(), nullptr, 5), 2);
    EXPECT_EQ(world->front->send_file(kBob.c_str(), big.data(), -1), 2);
    EXPECT_EQ(world->front->send_file(kBob.c_str(), big.data(), 0), 0);
    EXPECT_TRUE(collect(0).empty());
    // The largest piece that fits one frame still goes.
    EXPECT_EQ(world->front->send_file(kBob.c_str(), big.data(), 2012), 0);
    const auto sent = collect(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload.size(), 2012u);
}

// The sender that the front and the headless client share, bound to the
// engine: every piece names the same receiver (or goes to every member), and
// a cancel ends with the stop message.
TEST_F(Operations, FilesThroughTheEngineSinkGoInPiecesToTheirReceiver)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/two.bin";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(2000, 'f'));
    // QFile buffers its writes, so the file is closed before the sender opens it by path;
    // otherwise the 2000 bytes might not be there to read yet.
    file.close();
    struct Case {
        QByteArray receiver;
        bool cancel;
        // `types` and `lengths` run in parallel, one entry per message. The first sendChunk(320)
        // gives 960 + 373 = 1333 bytes in two messages and the next one the remaining 667. A file
        // sent to its end has no type 34 message; only the cancelled one does.
        std::vector<uint8_t> types;
        std::vector<size_t> lengths;
        std::vector<uint32_t> dest;
    } cases[] = {
        {QByteArray::fromStdString(kBob), false, {32, 33, 33, 33}, {4 + 7 + 1, 960, 373, 667}, {idOf(kBob)}},
        {QByteArray(), true, {32, 33, 33, 34}, {4 + 7 + 1, 960, 373, 0}, {idOf(kBob), idOf(kCarol)}},
    };
    for (const Case &c : cases) {
        {
            FileSender sender(engineFileSink(*world->front, c.receiver));
            ASSERT_TRUE(sender.open(path));
            if (c.cancel) {
                EXPECT_TRUE(sender.sendChunk(320));
                sender.cancel();
            }
            // After a cancel the first call here must already return false, or further data would
            // follow the stop message.
            while (sender.sendChunk(320)) {
            }
        }
        const auto sent = collect(c.types.size());
        ASSERT_EQ(sent.size(), c.types.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].type, c.types[i]);
            EXPECT_EQ(sent[i].channel, 3);
            EXPECT_EQ(sent[i].payload.size(), c.lengths[i]);
            EXPECT_EQ(sent[i].destinations, c.dest);
        }
    }
}

TEST_F(Operations, InvitationsGoOutUnlessTheConferenceIsFull)
{
    // The caller owns the returned call, hence the unique_ptr.
    std::unique_ptr<CallTCP> call(world->front->invite_participant("127.0.0.1", 5700, kEve.c_str()));
    ASSERT_TRUE(call);
    EXPECT_EQ(callstate::state(), 1);
    auto sent = collect(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 2);
    EXPECT_EQ(sent[0].destinations, std::vector<uint32_t>{idOf(kEve)});
    EXPECT_EQ(sent[0].payload, kOwn + std::string(1, '\0'));
    call.reset();
    callstate::set(0, nullptr);

    call.reset(world->front->invite_sip_participant("sip:4711@gw.example.org", "4711/sip:4711@gw.example.org"));
    ASSERT_TRUE(call);
    sent = collect(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 37);
    EXPECT_EQ(sent[0].destinations, std::vector<uint32_t>{idOf(kOwn)});
    call.reset();
    // Back to the idle state, so that the check for state 0 at the end shows that refused
    // invitations leave it alone.
    callstate::set(0, nullptr);
    callstate::setSipPending(false);

    // Fills the conference until no free slot is reported. The counter keeps the names distinct,
    // so that each one can take a slot of its own.
    for (int i = 0; get_free_chan() > 0; ++i)
        set_cname(("Filler " + std::to_string(i) + "/f@example.org").c_str());
    world->front->clearEvents();
    EXPECT_EQ(world->front->invite_participant("127.0.0.1", 5700, kEve.c_str()), nullptr);
    EXPECT_EQ(world->front->invite_sip_participant("sip:x@y", "x/sip:x@y"), nullptr);
    EXPECT_EQ(world->front->eventsNamed("event_call_failed").size(), 2u);
    EXPECT_EQ(callstate::state(), 0);
    EXPECT_TRUE(collect(0).empty());
}

class LocalOperations : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world = std::make_unique<MediaWorld>();
        // Empties both global encoder slots, so a test starts without a session and sees only
        // those that its own preview commands create.
        m_pVideoEncSession[0].take();
        m_pVideoEncSession[1].take();
        moderator = 3;
    }
    void TearDown() override
    {
        // `moderator` is a global that the tests change, so it is put back for whatever test runs
        // next.
        moderator = 3;
        world.reset();
    }
    // Draining empties the queue, so each call returns only the messages posted since the one
    // before.
    std::vector<int32_t> codes(const std::shared_ptr<testsupport::FakeEncoderSession> &e)
    {
        std::vector<int32_t> out;
        for (ThreadMessage m : e->drain())
            out.push_back(m.code());
        return out;
    }
    std::unique_ptr<MediaWorld> world;
};

TEST_F(LocalOperations, OwnAudioNeedsTheRightToSend)
{
    auto *hub = world->services.lastHub.load();
    ASSERT_TRUE(hub);
    // Keeps the sending flag in a plain bool, so the test can see whether the command really
    // switched it.
    struct Probe : testsupport::FakeAudioHub {
        bool sending() const override { return on; }
        void setSendingFlag(bool v) override { on = v; }
        bool on = false;
    } probe;
    IAudioHub *saved = g_audioIO;
    // The probe lives on this function's stack, so the old hub must be put back before returning.
    // Between here and there use EXPECT only: a failing ASSERT would return early and leave the
    // global pointing at a dead object.
    g_audioIO = &probe;
    moderator = -1;
    EXPECT_EQ(world->front->start_own_audio(), 8);
    EXPECT_FALSE(probe.on);
    moderator = 0;
    EXPECT_EQ(world->front->start_own_audio(), 0);
    EXPECT_TRUE(probe.on);
    EXPECT_EQ(world->front->stop_own_audio(), 0);
    EXPECT_FALSE(probe.on);
    g_audioIO = saved;
}

TEST_F(LocalOperations, PreviewAndSendingKeepTheUsersChoice)
{
    auto &svc = world->services;
    // Sending chosen before any preview: the preview sends at once.
    EXPECT_EQ(world->front->start_sending_video(0), 0);
    // The second call finds the session of the first: one encoder is made and started once, but
    // each call posts TM_START_SENDING again because sending was already chosen.
    EXPECT_EQ(world->front->start_preview_video(640, 480, "cam", 0), 0);
    EXPECT_EQ(world->front->start_preview_video(640, 480, "cam", 0), 0);
    auto made = svc.encoders();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->log.entries(), (std::vector<std::string>{"overlay Own", "overlay on", "start"}));
    EXPECT_EQ(codes(made[0]), (std::vector<int32_t>{TM_START_SENDING, TM_START_SENDING}));
    EXPECT_EQ(m_pVideoEncSession[0].get(), made[0]);

    EXPECT_EQ(world->front->stop_sending_video(0), 0);
    EXPECT_EQ(codes(made[0]), std::vector<int32_t>{TM_STOP_SENDING});
    EXPECT_FALSE(world->front->isSending(0));
    EXPECT_EQ(world->front->stop_preview_video(0), 0);
    EXPECT_FALSE(m_pVideoEncSession[0]);
    // Without a session only the flag changes.
    EXPECT_EQ(world->front->stop_sending_video(1), 0);
    EXPECT_EQ(world->front->start_sending_video(1), 0);
    EXPECT_TRUE(world->front->isSending(1));

    // A session that cannot work is dropped; a watch-only user starts nothing.
    svc.encoderError = 5;
    // The failing session is still counted among the encoders made, although its slot stays empty.
    EXPECT_EQ(world->front->start_preview_video(640, 480, "cam", 1), 16);
    EXPECT_FALSE(m_pVideoEncSession[1]);
    // Cleared so that the 16 for stream 2 comes from the stream number and not from a failing
    // encoder.
    svc.encoderError = 0;
    EXPECT_EQ(world->front->start_preview_video(640, 480, "cam", 2), 16);
    moderator = -1;
    EXPECT_EQ(world->front->start_preview_video(640, 480, "cam", 1), 0);
    EXPECT_FALSE(m_pVideoEncSession[1]);
    // The working session of stream 0 and the failed one of stream 1; neither stream 2 nor the
    // watch-only start, which returns 0, created another.
    EXPECT_EQ(svc.encoders().size(), 2u);
}

} // namespace
