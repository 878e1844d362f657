// Encoder and decoder sessions: the video messages an encoder session sends,
// fed into a decoder session in process, arrive decoded equal to the
// encoder's reconstruction; loss checks, clock unwrapping, the play-out ring
// and the requests back to the sender.

#include "TestSurface.h"

#include "engine/ChannelTable.h"
#include "tests/support/RecordingFront.h"
#include "tests/support/TestClock.h"
#include "video/CVideoIn.h"
#include "video/DecoderSession.h"
#include "video/EncoderSession.h"
#include "video/MyVideoItem.h"
#include "video/Semaphore.h"
#include "video/VideoFactory.h"
#include "video/VideoMessages.h"

#include "src/VEXALibStatic/comp_lib/codec.h"
#include "src/VEXALibStatic/comp_lib/decoder.h"
#include "engine/Ckorvan.h"
#include "engine/services/MediaDrops.h"
#include "engine/services/RecordingServices.h"

#include <QTest>

#include <deque>
#include <future>
#include <mutex>
#include <vector>

namespace {

constexpr int kW = 176, kH = 144;

// A camera that hands out one moving test picture for every permit.
class StandInCamera : public CVideoIn
{
public:
    bool Init(int width, int height, float, QString) override
    {
        m_w = width;
        m_h = height;
        m_picture.assign(size_t(width) * height * 3 / 2, 0);
        return true;
    }
    void Exit() override {}
    int Get(unsigned char **picture) override
    {
        if (!m_permits.tryAcquireFor(50))
            return 1;
        const int f = m_frame++;
        for (int y = 0; y < m_h; ++y)
            for (int x = 0; x < m_w; ++x)
                m_picture[y * m_w + x] = static_cast<unsigned char>(((x * 3 + y * 2 + f * 5) & 0xff) ^ ((x / 16 + y / 16 + f / 4) % 2 ? 0x40 : 0));
        for (size_t i = size_t(m_w) * m_h; i < m_picture.size(); ++i)
            m_picture[i] = static_cast<unsigned char>(128 + ((i + f) % 9));
        *picture = m_picture.data();
        return 0;
    }
    void allow(int n) { m_permits.release(n); }

private:
    Semaphore m_permits{0};
    std::vector<unsigned char> m_picture;
    int m_w = 0, m_h = 0, m_frame = 0;
};

struct Message {
    std::vector<uint8_t> bytes;
    int slot;  // -1 to all
    int channel;
};

// The engine's senders, replaced: messages are collected in order.
class Network
{
public:
    Network()
    {
        video::VideoSenders s;
        s.toAll = [this](const uint8_t *m, int n, int channel, bool) { return add(m, n, -1, channel); };
        s.toSlot = [this](const uint8_t *m, int n, int slot, int channel, bool) { return add(m, n, slot, channel); };
        m_previous = video::setVideoSenders(s);
    }
    ~Network() { video::setVideoSenders(m_previous); }
    std::vector<Message> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Message> out(m_messages.begin(), m_messages.end());
        m_messages.clear();
        return out;
    }
    int accessUnitsWaiting() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (const Message &m : m_messages)
            if (m.channel == msg::kChannelVideo && (getLe32(m.bytes.data() + 8) >> 16 & 1))
                ++n;
        return n;
    }

private:
    int add(const uint8_t *m, int n, int slot, int channel)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back({std::vector<uint8_t>(m, m + n), slot, channel});
        return 0;
    }
    mutable std::mutex m_mutex;
    std::deque<Message> m_messages;
    video::VideoSenders m_previous;
};

// What the dispatcher does with a video message.
void deliver(IDecoderSession &session, const Message &m)
{
    const uint32_t w8 = getLe32(m.bytes.data() + 8);
    session.PlayFrame(m.bytes.data(), int(m.bytes.size()) - kExtraDataSize, int((w8 >> 16) & 1),
                      int((w8 >> 17) & 0x3FFF), int((w8 >> 12) & 0xF));
}

std::vector<uint8_t> frameBytes(const QVideoFrame &f)
{
    QVideoFrame frame(f);
    if (!frame.map(QAbstractVideoBuffer::ReadOnly))
        return {};
    const int w = frame.width(), h = frame.height(), sy = frame.bytesPerLine();
    const int sc = frame.bytesPerLine(1);
    std::vector<uint8_t> out;
    for (int y = 0; y < h; ++y)
        out.insert(out.end(), frame.bits() + y * sy, frame.bits() + y * sy + w);
    for (int p = 1; p <= 2; ++p)
        for (int y = 0; y < h / 2; ++y)
            out.insert(out.end(), frame.bits(p) + y * sc, frame.bits(p) + y * sc + w / 2);
    frame.unmap();
    return out;
}

// A payload that is one NAL unit of the given type (no start code).
std::vector<uint8_t> nalMessage(uint8_t type, int nalType, int counter, bool last, int clock)
{
    video::VideoPacketHeader h;
    h.type = type;
    h.length = 8;
    h.counter = counter;
    h.last = last;
    h.clock = clock;
    std::vector<uint8_t> m(kExtraDataSize + 8, 0x55);
    h.write(m.data());
    m[kExtraDataSize] = static_cast<uint8_t>(0x60 | nalType);
    return m;
}

// A played file that delivers `pictures` pictures, then has ended.
class StandInPlayer : public IVideoFilePlayer
{
public:
    explicit StandInPlayer(int pictures) : m_left(pictures), m_picture(size_t(kW) * kH * 3 / 2) {}
    int getAudioFrame(int *) override { return -1; }
    int getVideoFrame(unsigned char **out) override
    {
        if (m_left <= 0)
            return -1;
        --m_left;
        for (size_t i = 0; i < m_picture.size(); ++i)
            m_picture[i] = static_cast<unsigned char>((i * 7 + size_t(m_left) * 31) & 0xff);
        *out = m_picture.data();
        return 1;
    }
    bool getVideoSize(int *width, int *height) override
    {
        *width = kW;
        *height = kH;
        return true;
    }

private:
    int m_left;
    std::vector<unsigned char> m_picture;
};

int countType(const std::vector<Message> &messages, uint8_t type)
{
    int n = 0;
    for (const Message &m : messages)
        n += m.bytes[0] == type;
    return n;
}

// Access units of a played file: file-stream packets whose flags word (at
// byte 4) marks the last NAL unit of a picture.
int countFileAccessUnits(const std::vector<Message> &messages)
{
    int n = 0;
    for (const Message &m : messages)
        n += m.bytes[0] == msg::kSharingStream && (getLe32(m.bytes.data() + 4) & 2);
    return n;
}

} // namespace

class VideoSessionsTest : public QObject
{
    Q_OBJECT
private:
    testsupport::RecordingFront *m_front = nullptr;
    ICameraFront *m_previousCamera = nullptr;
    ServiceFactory m_factory;

private slots:
    void init()
    {
        m_front = new testsupport::RecordingFront("Ann/ann@example.org");
        m_korvan = m_front;
        clr_numlist("Ann/ann@example.org");
        QCOMPARE(set_cname("Bob/bob@example.org"), 1);
        clr_videolist();
        QCOMPARE(set_video(1, 0), 0);
        m_front->setVideoWindowAnswer(1);
        addVideoServices(m_factory);
        m_previousCamera = g_videoIn;
    }
    void cleanup()
    {
        decoder[0].clear();
        g_videoIn = m_previousCamera;
        m_korvan = nullptr;
        delete m_front;
        m_front = nullptr;
    }

    void encodedStreamArrivesAsTheEncodersReconstruction()
    {
        StandInCamera camera;
        g_videoIn = &camera;
        Network net;
        MyVideoItem preview, member;
        TestSurface previewSurface, memberSurface;
        preview.setVidID(0);
        preview.setVideoSurface(&previewSurface);
        member.setVidID(1);
        member.setVideoSurface(&memberSurface);

        int err = -1;
        std::shared_ptr<IEncoderSession> enc = m_factory.createEncoderSession(0, kW, kH, 0, 30, "cam", &err);
        QCOMPARE(err, 0);
        std::shared_ptr<IDecoderSession> dec = m_factory.createDecoderSession(m_front, 0, 1, &err);
        QCOMPARE(err, 0);
        dec->start();
        decoder[0].set(1, dec);
        enc->messaging().sendMessage(TM_START_SENDING);  // taken before the first picture
        enc->start();

        std::vector<Message> sent;
        auto step = [&](int pictures, bool dropFirstBase) {
            for (int i = 0; i < pictures; ++i) {
                camera.allow(1);
                QTRY_COMPARE_WITH_TIMEOUT(net.accessUnitsWaiting(), 1, 20000);
                bool dropped = !dropFirstBase;
                for (Message &m : net.take()) {
                    sent.push_back(m);
                    if (m.channel != msg::kChannelVideo)
                        continue;
                    // Drop the first slice of a base-layer picture: a loss
                    // the receiver sees in the counter.
                    if (!dropped && m.bytes[0] == msg::kVideoLevel0 && (m.bytes[12] & 0x1F) != 7 &&
                        (m.bytes[12] & 0x1F) != 8) {
                        dropped = true;
                        continue;
                    }
                    deliver(*dec, m);
                }
                if (!dropped)
                    dropFirstBase = true, --i;  // that picture had no base slice: try the next
                QCoreApplication::processEvents();
            }
        };
        // Each picture is shown when the next arrives; the test waits for it,
        // since the item shows only the newest of pictures handed in while
        // its thread was busy.
        step(1, false);
        for (int i = 1; i < 12; ++i) {
            step(1, false);
            QTRY_COMPARE(int(memberSurface.frames.size()), i);
        }
        QCOMPARE(countType(sent, msg::kKeyPictureRequest), 0);
        QCOMPARE(int(previewSurface.frames.size()), 12);
        for (int i = 0; i < 11; ++i)
            QVERIFY2(frameBytes(memberSurface.frames[i]) == frameBytes(previewSurface.frames[i]),
                     qPrintable(QString("picture %1").arg(i)));
        QCOMPARE(member.vidSize(), QSize(kW, kH));
        QCOMPARE(m_front->eventsNamed("get_video_window").size(), size_t(1));

        // Header fields of everything sent so far.
        int base = 0, units = 0, sps = 0;
        for (const Message &m : sent) {
            if (m.channel != msg::kChannelVideo)
                continue;
            video::VideoPacketHeader h;
            QVERIFY(video::VideoPacketHeader::read(m.bytes.data(), int(m.bytes.size()), &h));
            QCOMPARE(h.length, int(m.bytes.size()) - kExtraDataSize);
            QVERIFY(h.length <= 962);
            QCOMPARE(h.senderId, crc_of_num(0));
            const int nal = m.bytes[12] & 0x1F;
            QCOMPARE(h.flag31, nal == 7);
            if (h.type == msg::kVideoLevel0) {
                QCOMPARE(h.counter, base % 16);
                ++base;
            } else {
                QVERIFY(h.type == msg::kVideoLevel1 || h.type == msg::kVideoLevel2);
                QCOMPARE(h.counter, 0);
            }
            units += h.last;
            sps += nal == 7;
        }
        QCOMPARE(units, 12);
        QCOMPARE(sps, 2);  // the two key pictures after the start

        // A lost base-layer packet brings a key-picture request; the
        // sender's key pictures make the stream whole again.
        memberSurface.frames.clear();
        previewSurface.frames.clear();
        sent.clear();
        step(1, true);
        step(4, false);  // the gap shows at the next base-layer packet
        QVERIFY(countType(sent, msg::kKeyPictureRequest) >= 1);
        enc->messaging().sendMessage(TM_SEND_KEYFRAME);  // what the dispatcher does with it
        sent.clear();
        step(6, false);
        auto *session = static_cast<DecoderSession *>(dec.get());
        QTRY_COMPARE(session->waitingUnits(), 0);
        QCoreApplication::processEvents();
        QVERIFY(memberSurface.frames.size() >= 5);
        int keyUnits = 0;
        for (const Message &m : sent)
            keyUnits += m.channel == msg::kChannelVideo && (m.bytes[12] & 0x1F) == 7;
        QCOMPARE(keyUnits, 2);
        // The last pictures shown are the encoder's, in order.
        const size_t nd = memberSurface.frames.size(), np = previewSurface.frames.size();
        size_t at = np - 1;
        for (size_t i = 1; i <= 3; ++i) {
            const std::vector<uint8_t> shown = frameBytes(memberSurface.frames[nd - i]);
            while (at > 0 && frameBytes(previewSurface.frames[at - 1]) != shown)
                --at;
            QVERIFY2(at > 0, qPrintable(QString("picture %1 from the end").arg(i)));
            --at;
        }

        // Stop sending: the stream-closed record goes out.
        enc->messaging().sendMessage(TM_STOP_SENDING);
        camera.allow(1);
        int closed = 0;
        QTRY_VERIFY((closed += countType(net.take(), msg::kVideoClosed)) > 0);
        QCOMPARE(closed, 1);
        enc.reset();
        decoder[0].clear();
        dec.reset();
    }

    // The camera session searches sub-sample vectors up to 800 samples wide
    // and whole-sample ones above (read back from our decoder's vector map).
    void cameraSearchesSubSampleVectorsUpTo800Wide()
    {
        for (const int width : {800, 816}) {
            StandInCamera camera;
            g_videoIn = &camera;
            Network net;
            MyVideoItem preview;
            TestSurface previewSurface;
            preview.setVidID(0);
            preview.setVideoSurface(&previewSurface);
            int err = -1;
            std::shared_ptr<IEncoderSession> enc = m_factory.createEncoderSession(0, width, 48, 0, 30, "cam", &err);
            QCOMPARE(err, 0);
            enc->messaging().sendMessage(TM_START_SENDING);
            enc->start();
            void *dec = InitDecode(1);
            int inter = 0, fractional = 0;
            for (int i = 0; i < 8; ++i) {
                camera.allow(1);
                QTRY_COMPARE_WITH_TIMEOUT(net.accessUnitsWaiting(), 1, 20000);
                std::vector<uint8_t> au;
                for (const Message &m : net.take()) {
                    if (m.channel != msg::kChannelVideo)
                        continue;
                    au.insert(au.end(), {0, 0, 0, 1});
                    au.insert(au.end(), m.bytes.begin() + kExtraDataSize, m.bytes.end());
                }
                uint8_t *pic = nullptr;
                uint32_t w = 0, h = 0;
                int32_t cf = 0, st = 0;
                QCOMPARE(Decode(dec, au.data(), int32_t(au.size()), &pic, &w, &h, &cf, &st), 8);
                const vexa::frameparam &fp = vexa::DecoderCodec(dec)->fp;
                for (int by = 0; by < 4 * fp.mb_height; ++by)
                    for (int bx = 0; bx < 4 * fp.mb_width; ++bx) {
                        if (fp.ref_idx[by][bx] < 0)
                            continue;
                        ++inter;
                        fractional += (fp.mv[0][by][bx] & 3) || (fp.mv[1][by][bx] & 3);
                    }
            }
            enc.reset();
            ExitDecoder(dec);
            QVERIFY(inter > 0);
            QVERIFY2((fractional > 0) == (width <= 800), qPrintable(QString("width %1: %2 of %3 blocks")
                                                                      .arg(width).arg(fractional).arg(inter)));
        }
    }

    // After a played file's end the session raises the end once and goes on
    // coding the picture the file delivered last, on every pass; a file
    // that ends before delivering any gives nothing to code.
    void playedFileEndsWithItsLastPictureCodedAgain()
    {
        for (const int pictures : {3, 0}) {
            Network net;
            m_avf.set(std::make_shared<StandInPlayer>(pictures));
            int err = -1;
            std::shared_ptr<IEncoderSession> enc = m_factory.createEncoderSession(1, kW, kH, 0, 30, "clip.mp4", &err);
            QCOMPARE(err, 0);
            enc->messaging().sendMessage(TM_START_SENDING);
            enc->start();
            QTRY_COMPARE(m_front->eventsNamed("event_videofile_ended").size(), size_t(1));
            int units = 0;
            if (pictures) {
                // Three pictures, then the last one again, and again.
                QTRY_VERIFY((units += countFileAccessUnits(net.take())) >= pictures + 3);
            } else {
                units = countFileAccessUnits(net.take());
            }
            enc.reset();
            m_avf.set(nullptr);
            QCOMPARE(m_front->eventsNamed("event_videofile_ended").size(), size_t(1));
            if (!pictures)
                QCOMPARE(units + countFileAccessUnits(net.take()), 0);
            m_front->clearEvents();
        }
    }

    void baseLayerCountersAndRequests_data()
    {
        QTest::addColumn<QList<int>>("types");
        QTest::addColumn<QList<int>>("counters");
        QTest::addColumn<int>("nalType");
        QTest::addColumn<int>("requests");
        const int t40 = msg::kVideoLevel0, t47 = msg::kVideoLevel1, t48 = msg::kVideoLevel2;
        QTest::newRow("first 0 passes") << QList<int>{t40, t40} << QList<int>{0, 1} << 1 << 0;
        QTest::newRow("first 5 asks") << QList<int>{t40} << QList<int>{5} << 1 << 1;
        QTest::newRow("first 5 with SPS") << QList<int>{t40} << QList<int>{5} << 7 << 0;
        QTest::newRow("first 5 with STAP-A") << QList<int>{t40} << QList<int>{5} << 24 << 0;
        QTest::newRow("wrap passes") << QList<int>{t40, t40, t40, t40} << QList<int>{14, 15, 0, 1} << 1 << 1;
        QTest::newRow("14 then 0") << QList<int>{t40, t40, t40} << QList<int>{13, 14, 0} << 1 << 2;
        QTest::newRow("levels 1 and 2 never") << QList<int>{t47, t48, t47} << QList<int>{3, 9, 1} << 1 << 0;
    }
    void baseLayerCountersAndRequests()
    {
        QFETCH(QList<int>, types);
        QFETCH(QList<int>, counters);
        QFETCH(int, nalType);
        QFETCH(int, requests);
        Network net;
        int err = 0;
        DecoderSession session(m_front, 0, 1, err);  // body not started: only PlayFrame runs
        for (int i = 0; i < types.size(); ++i) {
            const std::vector<uint8_t> m = nalMessage(uint8_t(types[i]), nalType, counters[i], false, 100);
            session.PlayFrame(m.data(), int(m.size()) - kExtraDataSize, 0, 100, counters[i]);
        }
        const std::vector<Message> out = net.take();
        QCOMPARE(countType(out, msg::kKeyPictureRequest), requests);
        for (const Message &m : out) {
            if (m.bytes[0] != msg::kKeyPictureRequest)
                continue;
            QCOMPARE(int(m.bytes.size()), 12);
            QCOMPARE(m.slot, 1);
            QCOMPARE(m.channel, msg::kChannelControl);
            QCOMPARE(getLe32(m.bytes.data() + 4), crc_of_num(0));
            QCOMPARE(getLe32(m.bytes.data() + 8), crc_of_num(1));
        }
    }

    void senderClockIsUnwrapped_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::addColumn<int>("advance");
        QTest::newRow("wrap 16380 to 3") << 16380 << 3 << 7;
        QTest::newRow("back 5000 to 4000") << 5000 << 4000 << -1000;
        QTest::newRow("drop of 8900 is a wrap") << 9000 << 100 << 7484;
        QTest::newRow("forward") << 100 << 140 << 40;
    }
    void senderClockIsUnwrapped()
    {
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(int, advance);
        testsupport::TestClock clock(50000);
        Network net;
        int err = 0;
        DecoderSession session(m_front, 1, 1, err);
        std::vector<uint8_t> m = nalMessage(msg::kVideoStream1, 1, 0, false, first);
        session.PlayFrame(m.data(), int(m.size()) - kExtraDataSize, 0, first, 0);
        QCOMPARE(session.senderClock(), 50000);
        session.PlayFrame(m.data(), int(m.size()) - kExtraDataSize, 0, second, 0);
        QCOMPARE(session.senderClock(), 50000 + advance);
        session.close();
        QCOMPARE(session.senderClock(), 0);
    }

    void rateRequestsAreSpaced()
    {
        testsupport::TestClock clock(10000);
        Network net;
        int err = 0;
        DecoderSession session(m_front, 0, 1, err);
        QVERIFY(session.signal_max_bandwidth(300));
        clock.advance(3000);
        QVERIFY(!session.signal_max_bandwidth(200));
        clock.advance(3000);
        QVERIFY(session.signal_max_bandwidth(200));
        const std::vector<Message> out = net.take();
        QCOMPARE(int(out.size()), 2);
        const uint8_t *r = out[1].bytes.data();
        QCOMPARE(int(out[1].bytes.size()), 24);
        QCOMPARE(int(r[0]), 54);
        QCOMPARE(getLe32(r + 4), crc_of_num(0));
        QCOMPARE(getLe32(r + 8), 12u);
        QCOMPARE(getLe32(r + 12), crc_of_num(1));
        QCOMPARE(getLe32(r + 16), 200u);
        QCOMPARE(getLe32(r + 20), 0u);
        QCOMPARE(out[1].slot, 1);
    }

    // Units the session keeps no room for are dropped at once: the network
    // thread carries speech too and never waits on video. A dropped
    // reference picture makes the session wait for a key picture (asked for
    // once, again after a while), later units go until it comes, and the
    // wait ends with a key picture, a close, or after a while.
    void networkThreadNeverWaitsOnVideo()
    {
        testsupport::TestClock clock(20000);
        Network net;
        int err = 0;
        auto session = m_factory.createDecoderSession(m_front, 1, 1, &err);
        auto *dec = static_cast<DecoderSession *>(session.get());
        auto play = [&](int nalType, int refIdc) {
            static int clk = 0;
            clk += 10;
            std::vector<uint8_t> m = nalMessage(msg::kVideoStream1, nalType, 0, true, clk);
            m[kExtraDataSize] = uint8_t(refIdc << 5 | nalType);
            return dec->PlayFrame(m.data(), int(m.size()) - kExtraDataSize, 1, clk, 0);
        };
        auto requests = [&] { return countType(net.take(), msg::kKeyPictureRequest); };
        auto fill = [&] {
            while (dec->waitingUnits() < DecoderSession::kMaxWaiting)
                QCOMPARE(play(1, 2), 0);
        };
        auto runBody = [&](bool on) {
            if (on) {
                decoder[1].set(1, session);
                session->start();
                QTRY_COMPARE(dec->waitingUnits(), 0);
                // The played units do not decode: each asks for a key
                // picture. Those requests are let go.
                while (QTest::qWait(100), requests() > 0) {
                }
            } else {
                decoder[1].clear();
                QTRY_VERIFY(!dec->isRunning());
            }
        };
        const uint64_t dropped = mediadrops::count(mediadrops::kVideoUnits);

        // The body makes no progress (not started): nothing waits, nothing is overwritten.
        fill();
        QCOMPARE(play(1, 0), -1); // not a reference: only this one goes
        QVERIFY(!dec->awaitingKey());
        QCOMPARE(requests(), 0);
        QCOMPARE(play(1, 2), -1);
        QVERIFY(dec->awaitingKey());
        QCOMPARE(requests(), 1);
        QCOMPARE(dec->waitingUnits(), DecoderSession::kMaxWaiting);

        // Room again, but only a key picture plays; asked for again after a while.
        runBody(true);
        QCOMPARE(play(1, 2), -1);
        QCOMPARE(requests(), 0);
        clock.advance(DecoderSession::kKeyRetryMs);
        QCOMPARE(play(1, 2), -1);
        QCOMPARE(requests(), 1);
        QCOMPARE(play(5, 3), 0);
        QVERIFY(!dec->awaitingKey());
        QCOMPARE(play(1, 2), 0);
        QCOMPARE(mediadrops::count(mediadrops::kVideoUnits) - dropped, uint64_t(4));

        // A closed stream starts afresh.
        runBody(false);
        fill();
        QCOMPARE(play(1, 2), -1);
        QVERIFY(dec->awaitingKey());
        session->close();
        QVERIFY(!dec->awaitingKey());
        QCOMPARE(play(1, 2), 0);

        // A key picture that never comes: decoding goes on after a while.
        fill();
        QCOMPARE(play(1, 2), -1);
        runBody(true);
        QCOMPARE(play(1, 2), -1);
        clock.advance(DecoderSession::kKeyWaitMs);
        QCOMPARE(play(1, 2), 0);
        QVERIFY(!dec->awaitingKey());
        runBody(false);
        session.reset();
    }

    // A unit late when its turn comes is dropped where a later one is due
    // too; a late reference picture takes the units up to the next key
    // picture with it, and asks for one when none waits. A lone late unit,
    // and the newest key picture waiting, still play.
    void lateUnitsAreDroppedNotPlayed_data()
    {
        QTest::addColumn<QString>("units"); // n non-reference, r reference, k key picture
        QTest::addColumn<int>("dropped");
        QTest::addColumn<int>("requests"); // for the gaps
        QTest::addColumn<bool>("awaiting");
        QTest::newRow("non-reference") << "nr" << 1 << 0 << false;
        QTest::newRow("reference up to the key") << "rrkr" << 2 << 0 << false;
        QTest::newRow("reference, no key waiting") << "rrr" << 3 << 1 << true;
        QTest::newRow("an older key picture") << "krk" << 2 << 0 << false;
        QTest::newRow("a lone late unit") << "r" << 0 << 0 << false;
    }
    void lateUnitsAreDroppedNotPlayed()
    {
        QFETCH(QString, units);
        QFETCH(int, dropped);
        QFETCH(int, requests);
        QFETCH(bool, awaiting);
        testsupport::TestClock clock(30000);
        Network net;
        int err = 0;
        auto session = m_factory.createDecoderSession(m_front, 1, 1, &err);
        auto *dec = static_cast<DecoderSession *>(session.get());
        for (int i = 0; i < units.size(); ++i) {
            const char u = units.at(i).toLatin1();
            std::vector<uint8_t> m = nalMessage(msg::kVideoStream1, u == 'k' ? 5 : 1, 0, true, 40 * i);
            m[kExtraDataSize] = uint8_t((u == 'n' ? 0 : 0x60) | (u == 'k' ? 5 : 1));
            QCOMPARE(dec->PlayFrame(m.data(), int(m.size()) - kExtraDataSize, 1, 40 * i, 0), 0);
        }
        clock.advance(DecoderSession::kLateMs + 1);
        const uint64_t before = mediadrops::count(mediadrops::kVideoUnits);
        decoder[1].set(1, session);
        session->start();
        QTRY_COMPARE(dec->waitingUnits(), 0);
        QTRY_COMPARE(int(mediadrops::count(mediadrops::kVideoUnits) - before), dropped);
        // Each unit played does not decode and asks for a key picture too.
        int asked = 0;
        QTRY_COMPARE(asked += countType(net.take(), msg::kKeyPictureRequest), requests + int(units.size()) - dropped);
        QTest::qWait(50);
        QCOMPARE(asked + countType(net.take(), msg::kKeyPictureRequest), requests + int(units.size()) - dropped);
        QCOMPARE(dec->awaitingKey(), awaiting);
        decoder[1].clear();
        session.reset();
    }
};

QTEST_MAIN(VideoSessionsTest)
#include "VideoSessions_test.moc"
