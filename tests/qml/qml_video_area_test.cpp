// The video area: cells per tile, placement on the occupancy grid as the
// area's shape and the streams change, zoom.

#include "VideoTestSupport.h"

#include <QElapsedTimer>
#include <QRectF>

#include <set>

using qmltest::VideoStage;

// Feeds streams of chosen sizes into the tiles of a new 960 x 640 area and measures where the
// tiles end up. init() creates the area and fills its repeater, stream() and stop() change what
// the tiles show, settledRects() waits for the movements to end, and checkLayout() tests the rules
// that hold for any result. cells() gives the cell counts by themselves, so the size rule and the
// placement can be checked apart. Lists of tiles, rectangles and cells share one order, highest
// vidID first, and the tests index by it.
class VideoAreaTest : public QObject
{
    Q_OBJECT
private:
    VideoStage m_stage;
    qmltest::FakeFront m_front;
    QQuickItem *m_area = nullptr;

    QList<QQuickItem *> tiles() const
    {
        QList<QQuickItem *> out;
        for (const QVariant &v : m_area->property("vidFrames").toList())
            out << qobject_cast<QQuickItem *>(v.value<QObject *>());
        return out;
    }
    QQuickItem *tile(int vidID) const
    {
        for (QQuickItem *t : tiles())
            if (t->property("vidID").toInt() == vidID)
                return t;
        return nullptr;
    }
    static MyVideoItem *itemOf(QQuickItem *tile) { return VideoStage::itemOf(tile); }

    // Starts (or changes) the stream shown by a tile.
    void stream(int vidID, int w, int h)
    {
        MyVideoItem *item = itemOf(tile(vidID));
        QVERIFY(item);
        VideoStage::feed(item, w, h);
        QCOMPARE(item->vidSize(), QSize(w, h));
    }
    void stop(int vidID) { itemOf(tile(vidID))->setHasVideo(false); }

    // Goes by the show property, so hidden tiles drop out of the list: with streams 5 and 2, index
    // 0 is tile 5 and index 1 is tile 2.
    QList<QRectF> visibleRects()
    {
        QList<QRectF> rects;
        for (QQuickItem *t : tiles())
            if (t->property("show").toBool())
                rects << QRectF(t->x(), t->y(), t->width(), t->height());
        return rects;
    }
    // Rectangles of the visible tiles once their movements have ended: the
    // same on two looks with animation ticks between them (a loaded machine
    // ends a 150 ms movement late).
    QList<QRectF> settledRects()
    {
        QElapsedTimer since;
        since.start();
        QList<QRectF> rects = visibleRects();
        for (;;) {
            QTest::qWait(50);
            const QList<QRectF> now = visibleRects();
            // Two equal looks are not enough in the first 200 ms, because a movement that has not
            // begun yet looks settled as well. After 15 s the last look is returned even if tiles
            // still move, and the caller's checks decide.
            if ((now == rects && since.elapsed() >= 200) || since.elapsed() > 15000)
                return now;
            rects = now;
        }
    }

    // Visible tiles lie inside the area, apart, centred as a block, and each
    // keeps its picture's shape.
    void checkLayout(const QList<QRectF> &rects)
    {
        const double w = m_area->width();
        const double h = m_area->height();
        QRectF bounds;
        for (int i = 0; i < rects.size(); ++i) {
            QVERIFY2(rects[i].left() >= -1 && rects[i].top() >= -1 && rects[i].right() <= w + 1 &&
                         rects[i].bottom() <= h + 1,
                     qPrintable(QStringLiteral("tile %1 outside the area").arg(i)));
            // Compares each pair once. Taking a pixel off each side of one tile lets neighbours
            // touch or overlap by a rounding error.
            for (int j = 0; j < i; ++j)
                QVERIFY2(!rects[i].adjusted(1, 1, -1, -1).intersects(rects[j]),
                         qPrintable(QStringLiteral("tiles %1 and %2 overlap").arg(i).arg(j)));
            bounds = bounds.isNull() ? rects[i] : bounds.united(rects[i]);
        }
        // Margins on opposite sides must match within 2 pixels, on one axis at least. In a 960
        // wide area a block from x = 160 to 800 leaves 160 on both sides.
        QVERIFY(qAbs(bounds.left() - (w - bounds.right())) <= 2 || qAbs(bounds.top() - (h - bounds.bottom())) <= 2);
        for (QQuickItem *t : tiles()) {
            if (!t->property("show").toBool())
                continue;
            MyVideoItem *item = itemOf(t);
            const QSize s = item->vidSize();
            // Measures the item, not the tile around it. A 640x480 picture has the ratio 1.333, so
            // an item 400 wide must be about 300 high.
            QVERIFY(qAbs(item->width() / item->height() - double(s.width()) / s.height()) < 0.03);
        }
    }

    static int distinct(const QList<QRectF> &rects, bool byX)
    {
        std::set<int> values;
        // Fractions are cut off before comparing. The number of distinct x values is the number of
        // columns, that of distinct y values the number of rows.
        for (const QRectF &r : rects)
            values.insert(int(byX ? r.x() : r.y()));
        return int(values.size());
    }

    QVariantList cells()
    {
        QVariant active;
        QVariant result;
        // QML functions take and return QVariant, whatever they hold. The list of active frames
        // from the first call is the input of the second, which gives a map with cols and rows per
        // visible tile.
        QMetaObject::invokeMethod(m_area, "getActiveFrames", Q_RETURN_ARG(QVariant, active));
        QMetaObject::invokeMethod(m_area, "calc_frame_tiles", Q_RETURN_ARG(QVariant, result),
                                  Q_ARG(QVariant, active));
        return result.toList();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_stage.start());
        m_stage.harness->setContextObject(QStringLiteral("MyKorvan"), &m_front);
    }
    void cleanupTestCase() { m_stage.stop(); }
    void init()
    {
        m_area = qobject_cast<QQuickItem *>(
            m_stage.harness->create(QStringLiteral("VideoArea.qml"), {{"width", 960}, {"height", 640}}));
        QVERIFY(m_area);
        QObject *repeater = m_area->property("vidFramesRepeater").value<QObject *>();
        QVERIFY(repeater);
        QVERIFY(tiles().isEmpty());
        // No tiles exist until the repeater gets its model, and setting it must create them before
        // the call returns, as the count is checked with no wait.
        repeater->setProperty("model", MAX_NUM_VIDEO_ITEMS);
        QCOMPARE(tiles().size(), MAX_NUM_VIDEO_ITEMS);
    }
    void cleanup()
    {
        // Takes the tiles with it, so streams and zoom don't reach the next test, and lets
        // warnings from the destruction count.
        delete m_area;
        m_area = nullptr;
        QVERIFY2(m_stage.harness->warnings().isEmpty(), qPrintable(m_stage.harness->warnings().join('\n')));
    }

    void tilesAreOrderedAndRegistered()
    {
        const QList<QQuickItem *> all = tiles();
        for (int i = 0; i < all.size(); ++i) {
            QCOMPARE(all[i]->property("vidID").toInt(), MAX_NUM_VIDEO_ITEMS - 1 - i);
            QCOMPARE(all[i]->property("role").toString(), QStringLiteral("VIDEO"));
            // The global table is indexed by vidID, not by the tile's place in the list.
            QCOMPARE(myvideoitem[MAX_NUM_VIDEO_ITEMS - 1 - i].load(), itemOf(all[i]));
            QVERIFY(!all[i]->property("show").toBool());
        }
    }

    // Streams as "vidID:WxH" (a trailing "z" zooms the tile); expected cells
    // as "colsxrows" in the order of the visible tiles (vidID descending).
    void cellsPerTile_data()
    {
        QTest::addColumn<QSize>("area");
        QTest::addColumn<QStringList>("streams");
        QTest::addColumn<QString>("expected");
        const QSize big(960, 640);
        QTest::newRow("equal streams take one cell each")
            << big << QStringList{"3:640x480", "2:640x480", "1:640x480"} << "1x1 1x1 1x1";
        QTest::newRow("the larger of two keeps at most 2x2")
            << big << QStringList{"2:1280x720", "1:320x180"} << "2x2 1x1";
        // Three streams allow 3 - 1 = 2 cells a side, so the large picture gets 2x2 although it is
        // six times as wide as the others.
        QTest::newRow("the largest of three is capped at count - 1")
            << big << QStringList{"3:1920x1080", "2:320x180", "1:320x180"} << "2x2 1x1 1x1";
        QTest::newRow("the largest of four is capped at 3x3")
            << big << QStringList{"4:1920x1080", "3:320x180", "2:320x180", "1:320x180"} << "3x3 1x1 1x1 1x1";
        QTest::newRow("two equal large streams share 2x2 each")
            << big << QStringList{"3:1280x720", "2:1280x720", "1:320x180"} << "2x2 2x2 1x1";
        QTest::newRow("three equal large streams take one cell each")
            << big << QStringList{"4:1280x720", "3:1280x720", "2:1280x720", "1:320x180"} << "1x1 1x1 1x1 1x1";
        QTest::newRow("a wide picture takes columns, not rows")
            << big << QStringList{"2:1600x320", "1:320x240"} << "2x1 1x1";
        QTest::newRow("zoom adds a column and a row")
            << big << QStringList{"2:640x480z", "1:640x480"} << "2x2 1x1";
        QTest::newRow("a small area gives one cell, zoomed two")
            << QSize(400, 300) << QStringList{"2:1280x720", "1:320x180z"} << "1x1 2x2";
        QTest::newRow("a narrow area counts as small")
            << QSize(480, 900) << QStringList{"2:1280x720", "1:320x180"} << "1x1 1x1";
    }
    void cellsPerTile()
    {
        QFETCH(QSize, area);
        QFETCH(QStringList, streams);
        QFETCH(QString, expected);
        m_area->setSize(area);
        for (const QString &s : streams) {
            const int colon = s.indexOf(':');
            const int x = s.indexOf('x');
            const int id = s.left(colon).toInt();
            // For 4:1920x1080 colon is 1 and x is 6, so the width is the 4 characters from 2 and
            // the height is the rest from 7.
            stream(id, s.mid(colon + 1, x - colon - 1).toInt(), s.mid(x + 1).remove('z').toInt());
            // Sets the flag directly, since toggleZoom does nothing while a tile is the only one
            // showing, as the first stream's tile is here.
            if (s.endsWith('z'))
                tile(id)->setProperty("isZoomed", true);
        }
        QStringList got;
        for (const QVariant &v : cells()) {
            const QVariantMap m = v.toMap();
            got << QStringLiteral("%1x%2").arg(m["cols"].toInt()).arg(m["rows"].toInt());
        }
        QCOMPARE(got.join(' '), expected);
        QMetaObject::invokeMethod(m_area, "rearrange");
        checkLayout(settledRects());
    }

    // The grid grows along the area's longer side.
    void gridFollowsTheAreaShape_data()
    {
        QTest::addColumn<QSize>("area");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        // Two rows give each of the four 4:3 tiles up to 320 of height and so about 427 of width;
        // two such columns fit into 960.
        QTest::newRow("landscape: 2 x 2") << QSize(960, 640) << 2 << 2;
        // A single row gives each tile up to 400 of width, which needs 300 of the 420 height.
        QTest::newRow("wide: one row") << QSize(1600, 420) << 4 << 1;
        QTest::newRow("tall: one column") << QSize(600, 1600) << 1 << 4;
    }
    void gridFollowsTheAreaShape()
    {
        QFETCH(QSize, area);
        QFETCH(int, columns);
        QFETCH(int, rows);
        m_area->setSize(area);
        for (int id = 1; id <= 4; ++id)
            stream(id, 640, 480);
        const QList<QRectF> rects = settledRects();
        QCOMPARE(rects.size(), 4);
        QCOMPARE(distinct(rects, true), columns);
        QCOMPARE(distinct(rects, false), rows);
        checkLayout(rects);
    }

    // The tall stream first gets 2 x 2 cells beside the wide one, fills only
    // one column of them and gives the other up; placed again it fits next
    // to the wide tile instead of under it.
    void aTileLeavingACellEmptyShrinks()
    {
        m_area->setSize(QSize(960, 960));
        stream(3, 1280, 480);
        stream(2, 640, 960);
        stream(1, 320, 240);
        // Index 1 is stream 2, the tall one. Its two columns are checked first, because the
        // shrinking belongs to the placement that follows.
        QCOMPARE(cells().value(1).toMap()["cols"].toInt(), 2);
        QMetaObject::invokeMethod(m_area, "rearrange");
        const QList<QRectF> rects = settledRects();
        const QRectF wide = rects[0], tall = rects[1], small = rects[2];
        QCOMPARE(tall.y(), wide.y());
        QVERIFY(tall.x() > wide.right());
        QVERIFY(small.y() > wide.bottom());
        checkLayout(rects);
    }

    void layoutFollowsJoinsLeavesAndSizes()
    {
        stream(5, 640, 480);
        QList<QRectF> rects = settledRects();
        QCOMPARE(rects.size(), 1);
        const QRectF alone = rects[0];
        // One 4:3 tile in a 960 x 640 area is as high as the area.
        QCOMPARE(alone.height(), 640.0);
        checkLayout(rects);

        stream(2, 640, 480);
        rects = settledRects();
        QCOMPARE(rects.size(), 2);
        QCOMPARE(distinct(rects, false), 1);
        QVERIFY(rects[0].width() < alone.width());
        checkLayout(rects);

        stop(5);
        rects = settledRects();
        // Tile 2 alone must take exactly the place tile 5 had alone, so nothing of the earlier
        // layout lingers.
        QCOMPARE(rects, QList<QRectF>{alone});

        stream(2, 1280, 360);
        rects = settledRects();
        QCOMPARE(rects.size(), 1);
        // At 1280x360 the width is the limit: 960 of width needs only 270 of the 640 height.
        QCOMPARE(rects[0].width(), 960.0);
        checkLayout(rects);
    }

    void zoomNeedsASecondTile()
    {
        stream(3, 640, 480);
        QQuickItem *t = tile(3);
        QMetaObject::invokeMethod(t, "toggleZoom");
        QVERIFY(!t->property("isZoomed").toBool());

        stream(1, 640, 480);
        QMetaObject::invokeMethod(t, "toggleZoom");
        QVERIFY(t->property("isZoomed").toBool());
        QCOMPARE(cells().first().toMap()["cols"].toInt(), 2);
        const QList<QRectF> rects = settledRects();
        QVERIFY(rects[0].width() > rects[1].width());
        checkLayout(rects);

        // Hiding and showing resets the zoom.
        stop(3);
        QVERIFY(!t->property("isZoomed").toBool());
    }

    // The tiles' glows lie around their tiles in one layer of the area, which
    // pulses them all and is drawn only while a glow shows: after the last
    // one has faded out, or its tile has gone, the layer hides.
    void voiceGlowsShareOneLayer()
    {
        auto *layer = m_area->findChild<QQuickItem *>(QStringLiteral("glowLayer"));
        QVERIFY(layer);
        stream(2, 320, 240);
        stream(5, 320, 240);
        const QList<QRectF> rects = settledRects();
        QCOMPARE(rects.size(), 2);
        QVERIFY(!layer->isVisible());
        auto glowOf = [](QQuickItem *t) { return t->findChild<QQuickItem *>(QStringLiteral("voiceGlow")); };
        QQuickItem *glow2 = glowOf(tile(2));
        QQuickItem *glow5 = glowOf(tile(5));
        QVERIFY(glow2 && glow5);
        // The glow is found through its tile, below which it sits as an object, yet it is drawn
        // inside the layer: object parent and visual parent differ.
        QCOMPARE(glow2->parentItem()->parentItem(), layer);

        itemOf(tile(2))->setVoiceActivity(true);
        itemOf(tile(5))->setVoiceActivity(true);
        QTRY_COMPARE(glow2->opacity(), 1.0); // the layer's opacity is the pulse
        QVERIFY(layer->isVisible());
        QVERIFY(layer->opacity() >= 0.64 - 1e-9 && layer->opacity() <= 0.8 + 1e-9);
        const QRectF around = glow2->mapRectToItem(m_area, QRectF(0, 0, glow2->width(), glow2->height()));
        const QRectF t2(tile(2)->position(), tile(2)->size());
        // The glow reaches 80 pixels past each side, so a tile 200 wide has a glow 360 wide.
        QCOMPARE(around, t2.adjusted(-80, -80, 80, 80));

        itemOf(tile(2))->setVoiceActivity(false);
        QTRY_COMPARE_WITH_TIMEOUT(glow2->opacity(), 0.0, 3000);
        QVERIFY(layer->isVisible()); // tile 5 still speaks
        // Tile 5 goes while its voice flag is still set; the count of shown glows must fall to 0
        // all the same, or the layer would stay drawn.
        stop(5);
        QTRY_VERIFY_WITH_TIMEOUT(!layer->isVisible(), 3000);
        QCOMPARE(layer->property("shown").toInt(), 0);
    }

    void nothingVisibleChangesNothing()
    {
        QQuickItem *t = tile(4);
        const QPointF before = t->position();
        // Serves as a marker: with no visible tile, rearrange must leave both this flag and the
        // tile's position as they were.
        m_area->setProperty("anima", true);
        QMetaObject::invokeMethod(m_area, "rearrange");
        QCOMPARE(t->position(), before);
        QVERIFY(m_area->property("anima").toBool());
    }
};

QTEST_MAIN(VideoAreaTest)
#include "qml_video_area_test.moc"
