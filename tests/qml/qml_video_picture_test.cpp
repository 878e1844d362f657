// Pictures as drawn: an I420 picture handed to a tile's item shows in the
// tile, and the pop-out window takes the shape of the drawn picture. Needs
// OpenGL, so it runs on the X display when there is one.

#include "VideoTestSupport.h"

#include "tests/support/XDisplayLock.h"

#include <QOpenGLContext>
#include <QQuickWindow>

using qmltest::VideoStage;

class VideoPictureTest : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QQuickWindow> m_first;
    VideoStage m_stage;
    qmltest::FakeFront m_front;
    QQuickItem *m_tile = nullptr;

    void feed(int y, int u, int v) { VideoStage::feed(VideoStage::itemOf(m_tile), 160, 120, y, u, v); }
    // The colour at the centre of the drawn picture.
    QColor centre(QQuickWindow *window, QQuickItem *output)
    {
        const QRectF r = output->property("contentRect").toRectF();
        const QPoint p = output->mapToScene(r.center()).toPoint();
        return QColor(window->grabWindow().pixel(p));
    }
    static bool near(const QColor &c, int r, int g, int b)
    {
        return qAbs(c.red() - r) < 40 && qAbs(c.green() - g) < 40 && qAbs(c.blue() - b) < 40;
    }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("no X display for OpenGL");
        QOpenGLContext gl;
        if (!gl.create())
            QSKIP("no OpenGL");
        // The first window fixes the scene graph: OpenGL, before the harness
        // would choose the software renderer, which draws no video.
        m_first = std::make_unique<QQuickWindow>();
        QVERIFY(m_stage.start());
        m_stage.harness->setContextObject(QStringLiteral("MyKorvan"), &m_front);
        m_tile = m_stage.createTile(QStringLiteral("VIDEO"), 6);
        QVERIFY(m_tile);
    }
    void cleanupTestCase()
    {
        if (m_stage.harness)
            QVERIFY2(m_stage.harness->warnings().isEmpty(), qPrintable(m_stage.harness->warnings().join('\n')));
        m_stage.stop();
    }

    void pictureShowsInItsTile()
    {
        QQuickItem *output = m_tile->findChild<QQuickItem *>("videoOutput");
        QQuickWindow *window = m_stage.harness->view();
        feed(81, 90, 240);
        QTRY_VERIFY2(near(centre(window, output), 255, 0, 0), qPrintable(centre(window, output).name()));
        feed(41, 240, 110);
        QTRY_VERIFY2(near(centre(window, output), 0, 0, 255), qPrintable(centre(window, output).name()));
        // The header keeps the tile's colour.
        const QPoint header = m_tile->mapToScene(QPointF(m_tile->width() / 2, 2)).toPoint();
        QCOMPARE(QColor(window->grabWindow().pixel(header)), QColor("#eeeeee"));
    }

    void popOutSnapsToThePicture()
    {
        m_tile->findChild<QObject *>("popOutLoader")->setProperty("active", true);
        QObject *loader = m_tile->findChild<QObject *>("popOutLoader");
        QTRY_VERIFY(loader->property("item").value<QObject *>());
        auto *window = qobject_cast<QQuickWindow *>(loader->property("item").value<QObject *>());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QQuickItem *output = window->findChild<QQuickItem *>("popOutVideoOutput");
        feed(81, 90, 240);
        QTRY_VERIFY(near(centre(window, output), 255, 0, 0));
        window->resize(800, 480);
        // A snap while the window system has not yet answered the resize
        // (the picture still laid out at the old size) must not undo it.
        QVERIFY(QMetaObject::invokeMethod(window->findChild<QObject *>("popOutSnapTimer"), "triggered"));
        QTRY_COMPARE_WITH_TIMEOUT(window->size(), QSize(640, 480), 15000);
        window->close();
        QTRY_VERIFY(!loader->property("item").value<QObject *>());
    }
};

int main(int argc, char **argv)
{
    // OpenGL needs the X display; without one the cases skip.
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    testsupport::XDisplayLock displayLock; // its window takes the input focus
    QGuiApplication app(argc, argv);
    VideoPictureTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "qml_video_picture_test.moc"
