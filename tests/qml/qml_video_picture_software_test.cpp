// Pictures as drawn by the software scene graph, which cannot run
// VideoOutput's shaders: the tile's picture item draws them instead, at the
// output's content rectangle, follows the output's source (the pop-out
// window takes the stream and gives it back) and keeps its colours through
// the halving of pictures much larger than the tile.

#include "VideoTestSupport.h"
#include "video/VideoPicture.h"

#include <QPixmap>
#include <QQuickWindow>
#include <QScreen>

using qmltest::VideoStage;

class VideoPictureSoftwareTest : public QObject
{
    Q_OBJECT
private:
    VideoStage m_stage;
    qmltest::FakeFront m_front;
    QQuickItem *m_tile = nullptr;

    void feed(QSize size, int y, int u, int v)
    {
        VideoStage::feed(VideoStage::itemOf(m_tile), size.width(), size.height(), y, u, v);
    }
    // What the window shows (the offscreen platform's backing store has no
    // image of its own for the window to grab, its screen has).
    static QImage shot(QQuickWindow *window) { return window->screen()->grabWindow(window->winId()).toImage(); }
    // The colour at the centre of the drawn picture.
    static QColor centre(QQuickWindow *window, QQuickItem *output)
    {
        const QRectF r = output->property("contentRect").toRectF();
        const QPoint p = output->mapToScene(r.center()).toPoint();
        return QColor(shot(window).pixel(p));
    }
    static bool near(const QColor &c, int r, int g, int b)
    {
        return qAbs(c.red() - r) < 12 && qAbs(c.green() - g) < 12 && qAbs(c.blue() - b) < 12;
    }

private slots:
    void initTestCase()
    {
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
        QVERIFY(m_stage.start());
        m_stage.harness->setContextObject(QStringLiteral("MyKorvan"), &m_front);
        m_tile = m_stage.createTile(QStringLiteral("VIDEO"), 6, QSize(320, 260));
        QVERIFY(m_tile);
        auto *picture = m_tile->findChild<VideoPicture *>();
        QVERIFY(picture);
        QVERIFY(picture->drawing());
    }
    void cleanupTestCase()
    {
        if (m_stage.harness)
            QVERIFY2(m_stage.harness->warnings().isEmpty(), qPrintable(m_stage.harness->warnings().join('\n')));
        m_stage.stop();
    }

    // Red (81, 90, 240) and blue (41, 240, 110) in studio range, at sizes
    // that are drawn as they come, with odd sides, and halved twice.
    void picturesShowInTheirColours_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("160x120") << QSize(160, 120);
        QTest::newRow("odd 161x121") << QSize(161, 121);
        QTest::newRow("1280x960 halved") << QSize(1280, 960);
    }
    void picturesShowInTheirColours()
    {
        QFETCH(QSize, size);
        QQuickItem *output = m_tile->findChild<QQuickItem *>("videoOutput");
        QQuickWindow *window = m_stage.harness->view();
        feed(size, 81, 90, 240);
        QTRY_VERIFY2(near(centre(window, output), 255, 0, 0), qPrintable(centre(window, output).name()));
        feed(size, 41, 240, 110);
        QTRY_VERIFY2(near(centre(window, output), 0, 0, 255), qPrintable(centre(window, output).name()));
        // The picture fills the content rectangle: near its corners (inside
        // the inner shadow's border) it is blue too.
        const QRectF r = output->property("contentRect").toRectF().adjusted(20, 20, -20, -20);
        const QImage image = shot(window);
        for (const QPointF &corner : {r.topLeft(), r.bottomRight()}) {
            const QColor c(image.pixel(output->mapToScene(corner).toPoint()));
            QVERIFY2(near(c, 0, 0, 255), qPrintable(c.name()));
        }
    }

    void popOutTakesThePictureAndGivesItBack()
    {
        QObject *loader = m_tile->findChild<QObject *>("popOutLoader");
        loader->setProperty("active", true);
        QTRY_VERIFY(loader->property("item").value<QObject *>());
        auto *window = qobject_cast<QQuickWindow *>(loader->property("item").value<QObject *>());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QQuickItem *popOutput = window->findChild<QQuickItem *>("popOutVideoOutput");
        feed(QSize(160, 120), 81, 90, 240);
        QTRY_VERIFY2(near(centre(window, popOutput), 255, 0, 0), qPrintable(centre(window, popOutput).name()));
        window->close();
        QTRY_VERIFY(!loader->property("item").value<QObject *>());
        QQuickItem *output = m_tile->findChild<QQuickItem *>("videoOutput");
        QQuickWindow *main = m_stage.harness->view();
        feed(QSize(160, 120), 41, 240, 110);
        QTRY_VERIFY2(near(centre(main, output), 0, 0, 255), qPrintable(centre(main, output).name()));
    }

    void halvingsStopAtTheDrawnSize()
    {
        struct Case {
            QSize picture;
            QSizeF shown;
            int halvings;
        };
        const Case cases[] = {
            {{320, 240}, {320, 240}, 0}, {{320, 240}, {160, 120}, 1}, {{320, 240}, {118, 87}, 1},
            {{320, 240}, {161, 100}, 0}, // one side would fall short
            {{640, 480}, {118, 87}, 2},  {{4096, 4096}, {1, 1}, 4},  {{3, 3}, {1, 1}, 0},
        };
        for (const Case &c : cases)
            QVERIFY2(VideoPicture::halvings(c.picture, c.shown) == c.halvings,
                     qPrintable(QStringLiteral("%1x%2").arg(c.picture.width()).arg(c.picture.height())));
    }
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    VideoPictureSoftwareTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "qml_video_picture_software_test.moc"
