// The camera front without a camera, and with a stand-in camera that
// presents frames in the camera's pixel formats.

#include "video/CVideoIn.h"

#include <QCameraInfo>
#include <QSignalSpy>
#include <QTest>
#include <QVideoSurfaceFormat>

#include <vector>

namespace {

// A camera that is always running; the test presents its frames.
class StandInCamera : public CVideoIn
{
public:
    bool openCamera(const QString &, int, int) override { return true; }
    void startCamera(VidCapSurface *) override {}
    void stopCamera() override {}
    bool cameraActive() const override { return true; }
    VidCapSurface *viewfinder() const { return surface(); }
};

QVideoFrame packedFrame(QVideoFrame::PixelFormat format, int w, int h, int bpp, unsigned char fill)
{
    QVideoFrame frame(w * h * bpp, QSize(w, h), w * bpp, format);
    frame.map(QAbstractVideoBuffer::WriteOnly);
    memset(frame.bits(), fill, frame.mappedBytes());
    frame.unmap();
    return frame;
}

} // namespace

class CVideoInTest : public QObject
{
    Q_OBJECT
private slots:
    void noCameraOnThisMachine()
    {
        if (!QCameraInfo::availableCameras().isEmpty())
            QSKIP("a camera is attached");
        CVideoIn in;
        QSignalSpy device(&in, &CVideoIn::deviceChanged);
        QSignalSpy info(&in, &CVideoIn::infoChanged);
        QVERIFY(in.captureDevices().isEmpty());
        QVERIFY(!in.Init(640, 480, 30.0f, "No Such Camera"));
        QCOMPARE(device.count(), 1);
        QCOMPARE(info.count(), 1);  // forwarded from deviceChanged
        QCOMPARE(in.currentDevice(), QString());
        unsigned char *picture = nullptr;
        QVERIFY(in.Get(&picture) != 0);
        in.Exit();
    }

    void framesAreConvertedAndFitted_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("bpp");
        QTest::addColumn<QString>("name");
        QTest::newRow("UYVY") << int(QVideoFrame::Format_UYVY) << 2 << "UYVY";
        QTest::newRow("YUYV") << int(QVideoFrame::Format_YUYV) << 2 << "YUYV";
        QTest::newRow("RGB32") << int(QVideoFrame::Format_RGB32) << 4 << "RGB32";
        QTest::newRow("ARGB32") << int(QVideoFrame::Format_ARGB32) << 4 << "ARGB32";
        QTest::newRow("RGB24") << int(QVideoFrame::Format_RGB24) << 3 << "RGB24";
    }
    void framesAreConvertedAndFitted()
    {
        QFETCH(int, format);
        QFETCH(int, bpp);
        QFETCH(QString, name);
        const auto f = QVideoFrame::PixelFormat(format);
        StandInCamera in;
        QVERIFY(in.Init(640, 480, 30.0f, "any"));
        QVERIFY(in.info().isEmpty());
        QVERIFY(in.viewfinder()->start(QVideoSurfaceFormat(QSize(1280, 720), f)));
        unsigned char *picture = nullptr;
        QVERIFY(in.Get(&picture) != 0);  // nothing presented yet

        // Packed 4:2:2 bytes of 200 are Y = U = V = 200; RGB bytes of 200 are
        // a grey of Y 198 (each table entry truncates) with neutral chroma.
        in.viewfinder()->present(packedFrame(f, 1280, 720, bpp, 200));
        QCOMPARE(in.Get(&picture), 0);
        QCOMPARE(in.info(), QString("Capture Mode: %1 1280x720").arg(name));
        const bool packed = bpp == 2;
        const int y = packed ? 200 : 198, c = packed ? 200 : 128;
        for (int i : {0, 640 * 240 + 320, 640 * 480 - 1})
            QVERIFY(qAbs(picture[i] - y) <= 1);
        for (int i : {0, 320 * 120, 320 * 240 * 2 - 1})
            QVERIFY(qAbs(picture[640 * 480 + i] - c) <= 1);
        in.Exit();
    }

    // Capture devices often pad their rows: a frame whose bytesPerLine is
    // larger than its width in bytes converts row by row at that stride
    // (the padding holds bytes that must not show) to the picture its
    // packed twin gives.
    void framesWithPaddedRowsAreConverted_data() { framesAreConvertedAndFitted_data(); }
    void framesWithPaddedRowsAreConverted()
    {
        QFETCH(int, format);
        QFETCH(int, bpp);
        const auto f = QVideoFrame::PixelFormat(format);
        const int w = 64, h = 48, pad = 40;
        auto frameOf = [&](int stride) {
            QVideoFrame frame(stride * h, QSize(w, h), stride, f);
            frame.map(QAbstractVideoBuffer::WriteOnly);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < stride; ++x)
                    frame.bits()[y * stride + x] = static_cast<unsigned char>(x < w * bpp ? (x * 7 + y * 13) % 251 : 255);
            frame.unmap();
            return frame;
        };
        std::vector<unsigned char> pictures[2];
        for (int padded = 0; padded < 2; ++padded) {
            StandInCamera in;
            QVERIFY(in.Init(w, h, 30.0f, "any"));
            QVERIFY(in.viewfinder()->start(QVideoSurfaceFormat(QSize(w, h), f)));
            in.viewfinder()->present(frameOf(w * bpp + padded * pad));
            unsigned char *picture = nullptr;
            QCOMPARE(in.Get(&picture), 0);
            pictures[padded].assign(picture, picture + w * h * 3 / 2);
            in.Exit();
        }
        QVERIFY(pictures[0] == pictures[1]);
    }

    void requestedSizeIsHandedOutDirectly()
    {
        StandInCamera in;
        QVERIFY(in.Init(320, 240, 30.0f, "any"));
        QVERIFY(in.viewfinder()->start(QVideoSurfaceFormat(QSize(320, 240), QVideoFrame::Format_YUYV)));
        QVideoFrame frame(320 * 240 * 2, QSize(320, 240), 640, QVideoFrame::Format_YUYV);
        frame.map(QAbstractVideoBuffer::WriteOnly);
        for (int i = 0; i < 320 * 240 * 2; ++i)
            frame.bits()[i] = static_cast<unsigned char>(i % 2 == 0 ? (i / 2) % 251 : 90);
        frame.unmap();
        in.viewfinder()->present(frame);
        unsigned char *picture = nullptr;
        QCOMPARE(in.Get(&picture), 0);
        for (int i = 0; i < 320 * 240; i += 97)
            QCOMPARE(int(picture[i]), i % 251);
        // A frame too short for its size and format is refused; the last
        // picture is given again.
        in.viewfinder()->present(QVideoFrame(100, QSize(320, 240), 640, QVideoFrame::Format_YUYV));
        QCOMPARE(in.Get(&picture), 0);
        QCOMPARE(int(picture[97]), 97);
    }
};

QTEST_MAIN(CVideoInTest)
#include "CVideoIn_test.moc"
