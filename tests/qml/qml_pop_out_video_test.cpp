// The pop-out window: it borrows the tile's item and gives it back when it is
// closed by Escape, by the user or by the end of the stream; full screen;
// keys that belong to the shared application while the user controls it.

#include "VideoTestSupport.h"

#include <QQuickWindow>
#include <QScreen>

using qmltest::VideoStage;

// Each test builds one tile, clicks its pop-out button and follows the tile's single video item as
// it moves from the tile's output to the window's and back. The helpers look things up from m_tile
// by object name, so makeTile must run before popOut, and popOut before anything that uses
// window(). The window is the loader's item, so a null window() means that it is closed. A new
// FakeFront and a new tile per test keep control state and streams apart, while the stage is
// started once and shared.
class PopOutVideoTest : public QObject
{
    Q_OBJECT
private:
    VideoStage m_stage;
    std::unique_ptr<qmltest::FakeFront> m_front;
    QQuickItem *m_tile = nullptr;

    MyVideoItem *item() const { return VideoStage::itemOf(m_tile); }
    QObject *loader() const { return m_tile->findChild<QObject *>("popOutLoader"); }
    QObject *tileOutput() const { return m_tile->findChild<QObject *>("videoOutput"); }
    // Yields null while the loader has no item, as the casts of an empty property end in a null
    // pointer; the tests use this as the check for closed.
    QQuickWindow *window() const { return qobject_cast<QQuickWindow *>(loader()->property("item").value<QObject *>()); }
    QObject *windowOutput() const { return window()->findChild<QObject *>("popOutVideoOutput"); }
    static QObject *sourceOf(QObject *output) { return output->property("source").value<QObject *>(); }

    void makeTile(const QString &role)
    {
        m_tile = m_stage.createTile(role, 4);
        QVERIFY(m_tile);
        item()->setName(QStringLiteral("Bob/bob@example.org"));
        // popOut later compares the window's size with this picture size, so the two must change
        // together.
        VideoStage::feed(item(), 320, 240);
        QTRY_VERIFY(m_tile->isVisible());
    }
    // Clicks the tile's pop-out button and waits for the window.
    void popOut()
    {
        QQuickItem *dock = m_tile->findChild<QQuickItem *>("dockButton");
        const QPointF centre(dock->width() / 2, dock->height() / 2);
        QTest::mouseClick(m_stage.harness->view(), Qt::LeftButton, Qt::NoModifier, dock->mapToScene(centre).toPoint());
        QTRY_VERIFY(window());
        QTRY_VERIFY(window()->isActive());
        // Once active, the control area takes the keys.
        QTRY_VERIFY(window()->findChild<QQuickItem *>("popOutCtrlArea")->hasActiveFocus());
        QVERIFY(window()->isVisible());
        QCOMPARE(window()->title(), QStringLiteral("Bob"));
        QCOMPARE(QSize(window()->width(), window()->height()), QSize(320, 240));
        QVERIFY(!m_tile->property("show").toBool());
        // The item has one home at a time: the window's output has taken it and the tile's output
        // must have let go.
        QCOMPARE(sourceOf(windowOutput()), item());
        QCOMPARE(sourceOf(tileOutput()), nullptr);
    }
    void checkHandedBack()
    {
        // The end of the window is polled for; by then the item must be back in the tile's output
        // with a surface to draw its frames on.
        QTRY_VERIFY(!window());
        QCOMPARE(sourceOf(tileOutput()), item());
        QVERIFY(item()->videoSurface());
    }
    void key(Qt::Key k)
    {
        QTest::keyClick(window(), k);
        // Lets the event loop run, so that a check that a key changed nothing is made after the
        // key could have taken effect.
        QTest::qWait(50);
    }
    bool fullScreen() const { return window()->visibility() == QWindow::FullScreen; }

private slots:
    void initTestCase() { QVERIFY(m_stage.start()); }
    void cleanupTestCase() { m_stage.stop(); }
    void init()
    {
        m_front = std::make_unique<qmltest::FakeFront>();
        m_stage.harness->setContextObject(QStringLiteral("MyKorvan"), m_front.get());
    }
    void cleanup()
    {
        delete m_tile;
        m_tile = nullptr;
        QVERIFY2(m_stage.harness->warnings().isEmpty(), qPrintable(m_stage.harness->warnings().join('\n')));
    }

    void escapeClosesAndTheTileReturns()
    {
        makeTile(QStringLiteral("VIDEO"));
        popOut();
        key(Qt::Key_Escape);
        checkHandedBack();
        QTRY_VERIFY(m_tile->property("show").toBool());
    }

    // The window opens over its tile (centred on it), kept on the main
    // window's screen, not wherever the window system puts new windows.
    void opensOverItsTile_data()
    {
        QTest::addColumn<QPoint>("viewAt");
        QTest::newRow("window in the middle") << QPoint(60, 40);
        QTest::newRow("window pushed past the screen's right edge") << QPoint(700, 40);
    }
    void opensOverItsTile()
    {
        QFETCH(QPoint, viewAt);
        QQuickView *view = m_stage.harness->view();
        const QPoint before = view->position();
        view->setPosition(viewAt);
        QTRY_COMPARE(view->position(), viewAt);
        makeTile(QStringLiteral("VIDEO"));
        popOut();
        const QRect screen = view->screen()->geometry();
        const QPoint tileCentre = m_tile->mapToGlobal(QPointF(m_tile->width() / 2, m_tile->height() / 2)).toPoint();
        QPoint expected(tileCentre.x() - window()->width() / 2, tileCentre.y() - window()->height() / 2);
        // QRect::right() is left + width - 1, hence the + 1. On a screen of x 0 to 799 a 320 wide
        // window may start at 480 at most, so a wanted x of 600 becomes 480.
        expected.setX(qBound(screen.left(), expected.x(), screen.right() + 1 - window()->width()));
        expected.setY(qBound(screen.top(), expected.y(), screen.bottom() + 1 - window()->height()));
        QTRY_COMPARE(window()->position(), expected);
        QVERIFY(screen.contains(window()->geometry()));
        key(Qt::Key_Escape);
        checkHandedBack();
        view->setPosition(before);
    }

    void escapeInFullScreenOnlyLeavesIt()
    {
        makeTile(QStringLiteral("VIDEO"));
        popOut();
        key(Qt::Key_F11);
        QTRY_VERIFY(fullScreen());
        key(Qt::Key_Escape);
        QTRY_VERIFY(!fullScreen());
        QVERIFY(window());
        QCOMPARE(window()->flags() & Qt::WindowType_Mask, Qt::Tool);
        key(Qt::Key_Escape);
        checkHandedBack();
    }

    void closeWays_data()
    {
        QTest::addColumn<bool>("streamEnds");
        QTest::newRow("the stream ends") << true;
        QTest::newRow("the user closes the window") << false;
    }
    void closeWays()
    {
        QFETCH(bool, streamEnds);
        makeTile(QStringLiteral("VIDEO"));
        popOut();
        if (streamEnds)
            item()->setHasVideo(false);
        else
            window()->close();
        checkHandedBack();
        // With the stream gone the tile has nothing to show and stays hidden; after a plain close
        // the stream goes on and the tile shows again.
        QCOMPARE(m_tile->property("show").toBool(), !streamEnds);
    }

    void keysGoToTheControlledApplication()
    {
        m_front->setIsAppCtrl(true);
        makeTile(QStringLiteral("APP"));
        popOut();
        QVERIFY(m_stage.harness->manager()->hasAppShareCtrlAreaFocus());
        key(Qt::Key_F11);
        key(Qt::Key_Escape);
        // Neither key may act on the window here: F11 would have made it full screen and Escape
        // would have closed it.
        QVERIFY(window());
        QVERIFY(!fullScreen());

        // Once control ends, Escape is the window's own again; closing must also clear the
        // manager's focus flag.
        m_front->setIsAppCtrl(false);
        key(Qt::Key_Escape);
        checkHandedBack();
        QVERIFY(!m_stage.harness->manager()->hasAppShareCtrlAreaFocus());
    }
};

QTEST_MAIN(PopOutVideoTest)
#include "qml_pop_out_video_test.moc"
