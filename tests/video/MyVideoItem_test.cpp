// The video item: buffer layout of the pictures it shows, reuse, replay to a
// new surface, the registries and the cross-thread setters.

#include "TestSurface.h"
#include "engine/Ckorvan.h"
#include "engine/services/MediaDrops.h"
#include "tests/support/NullFront.h"
#include "video/FrameClock.h"
#include "video/MyVideoItem.h"

#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <thread>
#include <vector>

namespace {

// A front whose closing state a test can switch. The items see it through m_korvan, which init()
// sets before each test and cleanup() sets back to null.
class TestFront : public NullFront
{
public:
    bool isClosing() const override { return closing; }
    bool closing = false;
};

// I420 picture with a different pattern in each plane.
std::vector<char> picture(int w, int h, int seed = 0)
{
    // Odd sizes round the chroma planes down: 333x241 takes 80253 luma bytes and twice 166 * 120 =
    // 19920 chroma bytes.
    std::vector<char> p(size_t(w) * h + 2 * size_t(w / 2) * (h / 2));
    // The extra 100 sets chroma apart from a mere continuation of luma, and the seed shifts every
    // byte, so pictures with seeds 0 to 49 all differ.
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = char((i * 7 + seed + (i >= size_t(w) * h ? 100 : 0)) & 0xff);
    return p;
}

// What a frame shows, as an I420 picture without gaps.
std::vector<char> frameBytes(const QVideoFrame &shown)
{
    // map() is not const, so it needs a copy of the frame object; the copy shares the same buffer.
    // A failed map gives an empty result, which no comparison with a real picture accepts.
    QVideoFrame frame(shown);
    if (!frame.map(QAbstractVideoBuffer::ReadOnly))
        return {};
    std::vector<char> out;
    const int w = frame.width(), h = frame.height();
    for (int plane = 0; plane < 3; ++plane) {
        const int pw = plane ? w / 2 : w, ph = plane ? h / 2 : h;
        for (int y = 0; y < ph; ++y) {
            // Rows are found through the frame's own stride and only pw bytes are taken, which
            // leaves out any padding.
            const char *row = reinterpret_cast<const char *>(frame.bits(plane)) + y * frame.bytesPerLine(plane);
            out.insert(out.end(), row, row + pw);
        }
    }
    frame.unmap();
    return out;
}

} // namespace

class MyVideoItemTest : public QObject
{
    Q_OBJECT
private:
    TestFront m_front;

private slots:
    void init()
    {
        m_front.closing = false;
        m_korvan = &m_front;
    }
    void cleanup() { m_korvan = nullptr; }

    // sy and sc are the expected luma and chroma strides. Luma rounds the width up to a multiple
    // of 4, and chroma rounds half of that stride up again: 642 gives 644, then 322 becomes 324.
    void heldPictureMatchesInput_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("sy");
        QTest::addColumn<int>("sc");
        QTest::newRow("640x480 one block") << 640 << 480 << 640 << 320;
        QTest::newRow("642x480 row by row") << 642 << 480 << 644 << 324;
        QTest::newRow("176x144 chroma padded") << 176 << 144 << 176 << 88;
        QTest::newRow("100x50 chroma stride rounded") << 100 << 50 << 100 << 52;
        QTest::newRow("333x241 odd sizes") << 333 << 241 << 336 << 168;
    }
    void heldPictureMatchesInput()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, sy);
        QFETCH(int, sc);
        QCOMPARE(MyVideoItem::lumaStride(w), sy);
        QCOMPARE(MyVideoItem::chromaStride(w), sc);

        MyVideoItem item;
        TestSurface surface;
        item.setVideoSurface(&surface);
        const std::vector<char> pic = picture(w, h);
        item.newYuvData(pic.data(), w, h);
        // newYuvData() only hands the picture over; the surface receives it when the item's thread
        // runs its events.
        QCoreApplication::processEvents();
        QCOMPARE(int(surface.frames.size()), 1);
        QCOMPARE(surface.surfaceFormat().frameSize(), QSize(w, h));
        QCOMPARE(surface.surfaceFormat().pixelFormat(), QVideoFrame::Format_YUV420P);

        QVideoFrame frame = surface.frames.back();
        QVERIFY(frame.map(QAbstractVideoBuffer::ReadOnly));
        QCOMPARE(frame.size(), QSize(w, h));
        QCOMPARE(frame.bytesPerLine(), sy);
        // The two chroma planes together take sc * h bytes. For 640x480 that is 307200 + 153600 =
        // 460800.
        QCOMPARE(frame.mappedBytes(), sy * h + sc * h);
        const uchar *base = frame.bits();
        const uchar *u = base + sy * h;
        // Half of the chroma bytes, not a count of whole rows. With 333x241 it is 168 * 241 / 2 =
        // 20244, which is 120 rows and 84 bytes, so V then starts in the middle of a stride.
        const uchar *v = u + (sc * h) / 2;
        // With an odd height only the positions computed here are checked, not the plane addresses
        // that Qt derives.
        if (h % 2 == 0) {
            // What a renderer reads: Qt derives the chroma planes from the
            // byte count, so they must sit where the item wrote them.
            QCOMPARE(frame.bits(1), u);
            QCOMPARE(frame.bits(2), v);
            QCOMPARE(frame.bytesPerLine(1), sc);
        }
        const auto *src = reinterpret_cast<const uchar *>(pic.data());
        // The input has no padding, so its chroma rows are cw apart while the frame's are sc
        // apart. Only the cw picture bytes are compared, and the content of the padding is left
        // open.
        const int cw = w / 2, ch = h / 2;
        for (int y = 0; y < h; ++y)
            QVERIFY2(memcmp(base + y * sy, src + y * w, w) == 0, qPrintable(QString("Y row %1").arg(y)));
        for (int y = 0; y < ch; ++y) {
            QVERIFY(memcmp(u + y * sc, src + w * h + y * cw, cw) == 0);
            QVERIFY(memcmp(v + y * sc, src + w * h + cw * ch + y * cw, cw) == 0);
        }
        frame.unmap();
    }

    void buffersAreReusedAndOldSizesDropped()
    {
        MyVideoItem item;
        TestSurface surface;
        item.setVideoSurface(&surface);
        QSignalSpy sizes(&item, &MyVideoItem::vidSizeChanged);
        QCOMPARE(item.vidSize(), QSize(15, 9));

        const std::vector<char> big = picture(640, 480), small = picture(320, 240);
        for (int i = 0; i < 5; ++i) {
            item.newYuvData(big.data(), 640, 480);
            QCoreApplication::processEvents();
            // While the surface holds a frame its buffer cannot be reused, so without this each
            // round would need another one.
            surface.frames.clear();  // the surface lets go of its frame
        }
        // The item keeps its last picture, so two buffers take turns for
        // the whole stream.
        QCOMPARE(item.freeBufferCount(), 1);
        // Going on first makes the second call a real change to off, whatever the value was
        // before.
        item.setHasVideo(true);
        item.setHasVideo(false);  // lets go of the last picture too
        QCOMPARE(item.freeBufferCount(), 2);

        item.newYuvData(small.data(), 320, 240);
        QCoreApplication::processEvents();
        QCOMPARE(surface.starts, 2);  // restarted for the new size
        surface.frames.clear();
        item.setHasVideo(true);
        item.setHasVideo(false);
        // Both 640x480 buffers were deleted when met, the 320x240 one is free.
        QCOMPARE(item.freeBufferCount(), 1);
        // One signal for 640x480, although five pictures of that size came, and one for 320x240.
        QCOMPARE(sizes.count(), 2);
        QCOMPARE(sizes.at(1).at(0).toSize(), QSize(320, 240));
    }

    void picturesAreIgnored_data()
    {
        QTest::addColumn<bool>("front");
        QTest::addColumn<bool>("closing");
        QTest::addColumn<bool>("surface");
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::newRow("no surface") << true << false << false << 64 << 64;
        QTest::newRow("no front") << false << false << true << 64 << 64;
        QTest::newRow("front closing") << true << true << true << 64 << 64;
        QTest::newRow("zero width") << true << false << true << 0 << 64;
        QTest::newRow("negative height") << true << false << true << 64 << -2;
        QTest::newRow("too wide") << true << false << true << 8194 << 2;
    }
    void picturesAreIgnored()
    {
        QFETCH(bool, front);
        QFETCH(bool, closing);
        QFETCH(bool, surface);
        QFETCH(int, w);
        QFETCH(int, h);
        m_korvan = front ? &m_front : nullptr;
        m_front.closing = closing;
        MyVideoItem item;
        TestSurface s;
        if (surface)
            item.setVideoSurface(&s);
        QSignalSpy sizes(&item, &MyVideoItem::vidSizeChanged);
        // Holds 8192 bytes. An item that did not refuse the 8194x2 picture would read 24582 bytes
        // from it, which a sanitizer build reports.
        std::vector<char> pic(64 * 64 * 2);
        item.newYuvData(pic.data(), w, h);
        QCoreApplication::processEvents();
        QCOMPARE(sizes.count(), 0);
        // 15x9 is the size an item starts with, so an ignored picture must not even change the
        // reported size.
        QCOMPARE(item.vidSize(), QSize(15, 9));
        QVERIFY(s.frames.empty());
    }

    void newSurfaceGetsLastPictureUntilVideoGoesOff()
    {
        MyVideoItem item;
        TestSurface first;
        item.setVideoSurface(&first);
        item.setHasVideo(true);
        const std::vector<char> pic = picture(64, 48, 5);
        item.newYuvData(pic.data(), 64, 48);
        QCoreApplication::processEvents();
        QCOMPARE(int(first.frames.size()), 1);

        TestSurface second;
        // No new picture is handed in after this call; the frame that arrives is the item's kept
        // one.
        item.setVideoSurface(&second);
        QCoreApplication::processEvents();
        QCOMPARE(int(second.frames.size()), 1);
        QCOMPARE(second.frames[0].size(), QSize(64, 48));

        // Turning video off drops the kept picture, so the third surface has nothing to replay.
        item.setHasVideo(false);
        TestSurface third;
        item.setVideoSurface(&third);
        QCoreApplication::processEvents();
        QVERIFY(third.frames.empty());
    }

    void aBusyItemThreadShowsOnlyTheNewestPicture()
    {
        // A producer thread hands in pictures while the item's thread does
        // not run: they must not queue up, each in a buffer of its own.
        MyVideoItem item;
        TestSurface surface;
        item.setVideoSurface(&surface);
        // The drop counter is shared by the whole process, so the test compares differences from
        // this value.
        const uint64_t before = mediadrops::count(mediadrops::kPictures);
        std::thread producer([&] {
            for (int i = 0; i < 50; ++i) {
                const std::vector<char> pic = picture(64, 48, i);
                item.newYuvData(pic.data(), 64, 48);
            }
        });
        // Joining before any events run guarantees that all 50 pictures are in before the item can
        // show one. The last, with seed 49, replaces the others, which gives 49 drops.
        producer.join();
        QCoreApplication::processEvents();
        QCOMPARE(int(surface.frames.size()), 1);
        QCOMPARE(frameBytes(surface.frames[0]), picture(64, 48, 49));
        QCOMPARE(mediadrops::count(mediadrops::kPictures) - before, uint64_t(49));
        surface.frames.clear();
        item.setHasVideo(true);
        item.setHasVideo(false);
        // Every buffer came back, and no more were made than were in flight.
        QVERIFY(item.freeBufferCount() <= 3);

        // With the thread running each picture is shown.
        for (int i = 0; i < 3; ++i) {
            const std::vector<char> pic = picture(64, 48, i);
            item.newYuvData(pic.data(), 64, 48);
            QCoreApplication::processEvents();
        }
        QCOMPARE(int(surface.frames.size()), 3);
        // Still 49: a picture that is shown before its successor arrives is not counted as
        // dropped.
        QCOMPARE(mediadrops::count(mediadrops::kPictures) - before, uint64_t(49));
    }

    void frameOutlivesItem()
    {
        // Sanitizer builds catch a use after free or a leak here.
        TestSurface surface;
        auto item = std::make_unique<MyVideoItem>();
        item->setVideoSurface(&surface);
        const std::vector<char> pic = picture(32, 32);
        item->newYuvData(pic.data(), 32, 32);
        QCoreApplication::processEvents();
        QCOMPARE(int(surface.frames.size()), 1);
        item->newYuvData(pic.data(), 32, 32);  // its queued call is still pending
        // The item goes while the surface still holds one frame and a hand-over is queued. The
        // events that follow must not reach the deleted item, and clearing the frames must still
        // release the buffer without it.
        item.reset();
        QCoreApplication::processEvents();
        surface.frames.clear();
    }

    void registry_data()
    {
        // The ids are set on one item in this order. An id outside the table is still reported by
        // vidID(), but no entry points to the item.
        QTest::addColumn<QList<int>>("ids");
        QTest::addColumn<QList<int>>("registered");  // entries holding the item at the end
        QTest::newRow("preview") << QList<int>{0} << QList<int>{0};
        QTest::newRow("move 3 to 5") << QList<int>{3, 5} << QList<int>{5};
        QTest::newRow("out of range stored only") << QList<int>{20} << QList<int>{};
        QTest::newRow("second stream then away") << QList<int>{17, -1} << QList<int>{};
    }
    void registry()
    {
        QFETCH(QList<int>, ids);
        QFETCH(QList<int>, registered);
        {
            MyVideoItem item;
            QSignalSpy changed(&item, &MyVideoItem::vidIDChanged);
            for (int id : ids)
                item.setVidID(id);
            QCOMPARE(item.vidID(), ids.back());
            QCOMPARE(changed.count(), ids.size());
            // Looking at every entry also shows that a move clears the old place: after 3 and then
            // 5, entry 3 must no longer hold the item.
            for (int i = 0; i < MAX_NUM_VIDEO_ITEMS; ++i)
                QCOMPARE(myvideoitem[i].load() == &item, registered.contains(i));
            // The lookup must agree with the table: it gives false for 20 and -1, where the item
            // is not registered.
            const bool found = withVideoItem(ids.back(), [&](MyVideoItem *entry) { return entry == &item; });
            QCOMPARE(found, registered.contains(ids.back()));
        }
        // The item has been destroyed by now and must have taken itself out, or later lookups
        // would find a dangling pointer.
        for (auto &entry : myvideoitem)
            QVERIFY(entry.load() == nullptr);
    }

    void appRole()
    {
        {
            MyVideoItem member;
            member.setVidID(2);
            member.setRole("APP");
            // An item that already has a member's id does not become the application item through
            // its role; the second item, which has no id set, does.
            QVERIFY(myappitem.load() == nullptr);
            MyVideoItem app;
            app.setRole("APP");
            QVERIFY(myappitem.load() == &app);
            QCOMPARE(app.role(), QString("APP"));
        }
        QVERIFY(myappitem.load() == nullptr);
    }

    void settersEmitOnlyOnChange()
    {
        MyVideoItem item;
        QSignalSpy quality(&item, &MyVideoItem::qualityChanged);
        QSignalSpy name(&item, &MyVideoItem::nameChanged);
        QSignalSpy num(&item, &MyVideoItem::numChanged);
        QSignalSpy voice(&item, &MyVideoItem::voiceActivityChanged);
        QSignalSpy pos(&item, &MyVideoItem::cursorPosChanged);
        QSignalSpy offs(&item, &MyVideoItem::cursorOffsChanged);
        QSignalSpy image(&item, &MyVideoItem::cursorImageChanged);

        item.setQuality(-1);  // the start value
        item.setQuality(3);
        item.setQuality(3);
        item.setName("Ann");
        item.setName("Ann");
        // -1 is the start value here too, so only the change to 4 may be signalled.
        item.setNum(-1);
        item.setNum(4);
        item.setVoiceActivity(false);
        item.setVoiceActivity(true);
        item.setCursorPos(QPointF(1e-14, 0));  // within the fuzzy tolerance of (0, 0)
        item.setCursorPos(QPointF(10.5, 3));
        // (9, 1) is the start value of the offset, which is why no signal is expected below.
        item.setCursorOffs(QPointF(9, 1));
        QImage img(4, 4, QImage::Format_ARGB32);
        img.fill(Qt::red);
        item.setCursorImage(img);
        // The copy is a separate image with the same pixels, so the item has to compare content
        // and not identity to stay silent.
        item.setCursorImage(img.copy());

        QCOMPARE(quality.count(), 1);
        QCOMPARE(name.count(), 1);
        QCOMPARE(num.count(), 1);
        QCOMPARE(voice.count(), 1);
        QCOMPARE(pos.count(), 1);
        QCOMPARE(offs.count(), 0);
        QCOMPARE(image.count(), 1);
        QCOMPARE(item.cursorPos(), QPointF(10.5, 3));
        QCOMPARE(item.quality(), 3);
        QCOMPARE(item.num(), 4);
    }

    // Items in a window show their pictures on the frame clock's ticks:
    // pictures that wait together go out in one tick. (The rule of the wait
    // is the pacing's, tested on its own with simulated time.)
    void windowItemsShareTicks()
    {
        QQuickWindow window;
        // The items are declared after the window and are destroyed before it, so the window never
        // deletes these stack objects as its children.
        MyVideoItem a(window.contentItem()), b(window.contentItem()), c(window.contentItem());
        TestSurface sa, sb, sc;
        a.setVideoSurface(&sa);
        b.setVideoSurface(&sb);
        c.setVideoSurface(&sc);
        FrameClock *clock = FrameClock::instance();
        const std::vector<char> pic = picture(32, 32);
        // Streams of 15 pictures/s: a picture may wait a little under 66 ms.
        for (int i = 0; i < 4; ++i) {
            a.newYuvData(pic.data(), 32, 32);
            b.newYuvData(pic.data(), 32, 32);
            c.newYuvData(pic.data(), 32, 32);
            QTest::qWait(66);
        }
        // The counts are taken only once nothing is pending, so a late frame from the rounds above
        // cannot be mistaken for one of the next three pictures.
        QTRY_COMPARE_WITH_TIMEOUT(clock->pendingCount(), 0, 2000);
        const size_t na = sa.frames.size(), nb = sb.frames.size(), nc = sc.frames.size();
        QVERIFY(na >= 1 && nb >= 1 && nc >= 1);
        QSignalSpy ticks(clock, &FrameClock::ticked);
        a.newYuvData(pic.data(), 32, 32);
        b.newYuvData(pic.data(), 32, 32);
        c.newYuvData(pic.data(), 32, 32);
        QCoreApplication::processEvents(); // the hand-overs reach the clock
        // b's and c's wait together (a's may have gone at once).
        QVERIFY(clock->pendingCount() >= 2);
        // The pictures have reached the clock but not the surfaces, which shows that they wait for
        // a tick.
        QCOMPARE(sb.frames.size(), nb);
        QCOMPARE(sc.frames.size(), nc);
        QTRY_COMPARE(clock->pendingCount(), 0);
        QCOMPARE(sa.frames.size(), na + 1);
        QCOMPARE(sb.frames.size(), nb + 1);
        QCOMPARE(sc.frames.size(), nc + 1);
        // One tick if all three waited together, two if the first picture was shown at once and
        // the others followed.
        QVERIFY(ticks.count() >= 1 && ticks.count() <= 2);
    }

    void heldPulseTicks()
    {
        FrameClock *clock = FrameClock::instance();
        std::vector<double> times;
        // The clock outlives this test and the lambda refers to a local vector, so the connection
        // has to be cut before returning.
        QMetaObject::Connection c = connect(clock, &FrameClock::ticked, [&] { times.push_back(clock->time()); });
        clock->holdTicks(true);
        QTRY_VERIFY_WITH_TIMEOUT(times.size() >= 3, 2000);
        // The gap between the second and third tick is a full period of the held pulse; the first
        // gap is not judged.
        QVERIFY(times[2] - times[1] >= 0.9 * FrameClock::kPulseTickMs); // coarse timers run up to 5 % early
        clock->holdTicks(false);
        const size_t n = times.size();
        // Three periods without a new entry show that releasing the hold stops the pulse.
        QTest::qWait(3 * FrameClock::kPulseTickMs);
        QCOMPARE(times.size(), n);
        disconnect(c);
    }

    void settersFromAnotherThreadArriveOnItemThread()
    {
        MyVideoItem item;
        QThread *itemThread = item.thread();
        QThread *seen = nullptr;
        // A direct connection runs the lambda on the thread that emits, so it records where the
        // setter really took effect; a queued one would always report the item's thread.
        connect(&item, &MyVideoItem::nameChanged, &item, [&] { seen = QThread::currentThread(); },
                Qt::DirectConnection);
        std::thread producer([&] {
            item.setName("Bob");
            item.setQuality(2);
            item.setHasVideo(true);
        });
        producer.join();
        QCOMPARE(item.name(), QString());  // nothing ran on the producer thread
        // QTRY_COMPARE runs the event loop, which delivers the waiting calls. All three were made
        // before the join, so quality and video state have arrived along with the name.
        QTRY_COMPARE(item.name(), QString("Bob"));
        QCOMPARE(seen, itemThread);
        QCOMPARE(item.quality(), 2);
        QVERIFY(item.hasVideo());
    }
};

QTEST_MAIN(MyVideoItemTest)
#include "MyVideoItem_test.moc"
