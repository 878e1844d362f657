// The widget library and the two scripts, on the offscreen platform.

#include "ItemGlow.h"
#include "QmlTestHarness.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItemGrabResult>
#include <QSignalSpy>
#include <QtTest>

using qmltest::QmlTestHarness;

// Drives QML widgets and two script libraries through real key and mouse events and checks the
// properties, states, signals and pixels that result. One harness, created in initTestCase, owns
// the window and engine that the tests share, so that slot has to succeed before anything else can
// run. A widget test typically gets its item from make(), acts on it with key() or click(), and
// deletes it at the end so that the next scene starts without it. The scripts are reached through
// call(), which goes to a small QML object wrapping them. After each test, cleanup() turns
// collected QML warnings into a failure.
class QmlWidgetsTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<QmlTestHarness> m_h;
    // Wrapper object whose QML functions forward to the scripts. It has no parent, so
    // cleanupTestCase deletes it by hand.
    QObject *m_scripts = nullptr;

    // A small scene holding `qml` (one widget) under the harness's root.
    QQuickItem *make(const QByteArray &qml)
    {
        // `qml` must have an Item as its root element, because the result is used as a QQuickItem
        // below.
        QQmlComponent c(m_h->engine());
        // The two import lines go in front of the snippet, so line numbers in error messages are
        // two higher than in `qml` itself. The URL names no real file; it is the base for relative
        // paths and the name shown in messages.
        c.setData("import QtQuick 2.15\nimport \"qrc:///qml/\"\n" + qml, QUrl(QStringLiteral("qrc:///qmltest/Scene.qml")));
        // Parented before completion, so the scene's tool tip is found.
        QObject *o = c.beginCreate(m_h->context());
        // beginCreate gives null when the snippet does not compile. The message is printed here
        // because callers only see the null and fail their QVERIFY.
        if (!o) {
            qWarning().noquote() << c.errorString();
            return nullptr;
        }
        auto *item = qobject_cast<QQuickItem *>(o);
        // The visual parent puts the item into the window's scene; without it the item would get
        // no focus, keys or clicks.
        item->setParentItem(m_h->root());
        // The QObject parent settles ownership: a test that stops at a failed check never reaches
        // its delete, and the item then goes with the root.
        o->setParent(m_h->root());
        c.completeCreate();
        return item;
    }

    // QML functions with untyped parameters are invoked with QVariant arguments, and their number
    // has to match. That is why the wrapper functions all take four parameters, used or not.
    // Arguments left out arrive as undefined.
    QVariant call(const char *function, QVariant a = {}, QVariant b = {}, QVariant c = {}, QVariant d = {})
    {
        QVariant result;
        QMetaObject::invokeMethod(m_scripts, function, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, a),
                                  Q_ARG(QVariant, b), Q_ARG(QVariant, c), Q_ARG(QVariant, d));
        return result;
    }

    // Focus is moved first because the key press is sent to the window, which passes it to
    // whichever item has the active focus.
    void key(QQuickItem *item, int k)
    {
        item->forceActiveFocus();
        QTest::keyClick(m_h->view(), Qt::Key(k));
    }

    // `at` is in the item's own coordinates. The window expects scene positions, so the point is
    // mapped and rounded to whole pixels.
    void click(QQuickItem *item, QPointF at)
    {
        QTest::mouseClick(m_h->view(), Qt::LeftButton, Qt::NoModifier, item->mapToScene(at).toPoint());
    }

private slots:
    void initTestCase()
    {
        m_h = std::make_unique<QmlTestHarness>();
        QVERIFY(m_h->load(QStringLiteral("manager.qml")));
        // Focus and mouse handling need a window that is really showing, so the tests wait for
        // that once here.
        QVERIFY(QTest::qWaitForWindowExposed(m_h->view()));
        QQmlComponent c(m_h->engine());
        // The scripts can only be imported from QML, hence this object with one forwarding
        // function for each thing tested. Arrays come back as JSON text, which lets a test compare
        // nested contents with a single string.
        c.setData("import QtQuick 2.15\nimport \"qrc:///qml/Style.js\" as Style\nimport \"qrc:///qml/MyHelpers.js\" as My\n"
                  "QtObject {\n"
                  "  function transparent(c, o, x, y) { return Style.makeTransparent(c, o) }\n"
                  "  function resized(cols, rows, x, y) {\n"
                  "    var a = My.alloc2d(cols, rows, 0); return JSON.stringify(My.resize2d(a, x, y, 7)) }\n"
                  "  function allocated(x, y, init, d) { return JSON.stringify(My.alloc2d(x, y, init)) }\n"
                  "  function today(offsetDays, a, b, c) {\n"
                  "    var d = new Date(); d.setDate(d.getDate() + offsetDays); return My.isToday(d) }\n"
                  "  function colour(name, a, b, c) { return Style[name] }\n"
                  "}",
                  QUrl(QStringLiteral("qrc:///qmltest/Scripts.qml")));
        m_scripts = c.create(m_h->context());
        QVERIFY2(m_scripts, qPrintable(c.errorString()));
    }

    void cleanupTestCase()
    {
        // The wrapper was created by the harness's engine, so it has to go before the harness
        // does.
        delete m_scripts;
        m_h.reset();
    }

    // Qt Test runs this after each test function and each data row, so a warning fails a test even
    // when its own checks passed.
    void cleanup() { QVERIFY2(m_h->warnings().isEmpty(), qPrintable(m_h->warnings().join('\n'))); }

    void styleScript()
    {
        // The opacity becomes the leading alpha byte: 0.4 * 255 = 102, which is 66 in hex.
        QCOMPARE(call("transparent", "#eeeeee", 0.4).toString(), QStringLiteral("#66eeeeee"));
        QCOMPARE(call("transparent", "#73aac7", 1.0).toString(), QStringLiteral("#ff73aac7"));
        QCOMPARE(call("transparent", "#000000", 10.0 / 255).toString(), QStringLiteral("#a000000"));
        QCOMPARE(call("colour", "textOutlineColor").toString(), QStringLiteral("#eeeeee"));
        QCOMPARE(call("colour", "infoTextColor").toString(), QStringLiteral("#adaeaf"));
        QCOMPARE(call("colour", "dialogFontSize").toInt(), 12);
    }

    void helperScript()
    {
        // The outer array holds the columns. A 2 x 1 table of zeros is [[0],[0]]; growing it to 3
        // x 2 keeps those zeros and fills the new cells with 7, including the whole third column.
        QCOMPARE(call("resized", 2, 1, 3, 2).toString(), QStringLiteral("[[0,7],[0,7],[7,7]]"));
        QCOMPARE(call("resized", 3, 2, 1, 1).toString(), QStringLiteral("[[0,0],[0,0],[0,0]]")); // never shrinks
        QCOMPARE(call("allocated", 2, 2, 5).toString(), QStringLiteral("[[5,5],[5,5]]"));
        // Without an init value the cells are undefined, which JSON writes as null.
        QCOMPARE(call("allocated", 1, 2).toString(), QStringLiteral("[[null,null]]"));
        QVERIFY(call("today", 0).toBool());
        QVERIFY(!call("today", -1).toBool());
        // 365 days on is usually the same day and month in the next year, so this also catches a
        // comparison that forgets the year.
        QVERIFY(!call("today", 365).toBool());
    }

    void roundedButton()
    {
        QQuickItem *b = make("RoundedButton { text: \"Ok\" }");
        QVERIFY(b);
        QCOMPARE(b->height(), 32.0);
        QCOMPARE(b->width(), 70.0); // short text: the minimum
        // The width has to follow the caption, so the middle of the button is worked out again for
        // each click below.
        b->setProperty("text", QStringLiteral("A much longer caption for the button"));
        QVERIFY(b->width() > 200);
        // Signals declared in QML have no C++ member pointer, so the spies use the string form
        // SIGNAL().
        QSignalSpy clicked(b, SIGNAL(clicked()));
        click(b, {b->width() / 2, b->height() / 2});
        QCOMPARE(clicked.count(), 1);
        b->setProperty("enabled", false);
        click(b, {b->width() / 2, b->height() / 2});
        // Still 1: a disabled button must not pass on the second click.
        QCOMPARE(clicked.count(), 1);
        delete b;
    }

    void textInputKeys()
    {
        QQuickItem *f = make("RoundedTextInput { width: 200; textHint: \"Search\" }");
        QVERIFY(f);
        QSignalSpy accepted(f, SIGNAL(accepted()));
        QSignalSpy canceled(f, SIGNAL(canceled()));
        // An untyped QML signal parameter shows up as QVariant in the signature, and the spy needs
        // exactly that text.
        QSignalSpy keys(f, SIGNAL(keyPressed(QVariant)));
        // The keys are meant for the inner input item, so that one gets the focus rather than the
        // surrounding widget.
        auto *input = f->property("input").value<QQuickItem *>();
        input->forceActiveFocus();
        for (char ch : {'a', 'b', 'c'})
            QTest::keyClick(m_h->view(), ch);
        QCOMPARE(f->property("text").toString(), QStringLiteral("abc"));
        QTest::keyClick(m_h->view(), Qt::Key_Return);
        QCOMPARE(accepted.count(), 1);
        QTest::keyClick(m_h->view(), Qt::Key_Escape);
        QCOMPARE(canceled.count(), 1);
        QCOMPARE(f->property("text").toString(), QStringLiteral("abc")); // clearOnCancel off
        f->setProperty("clearOnCancel", true);
        QTest::keyClick(m_h->view(), Qt::Key_Escape);
        QCOMPARE(f->property("text").toString(), QString());
        // Three letters, one Return and two Escapes make 6: keys that also accept or cancel are
        // still reported through keyPressed.
        QCOMPARE(keys.count(), 6);
        delete f;
    }

    // Qt Test calls the _data slot first and then runs the test of the same name once for each
    // row. `index` is the selection expected from the initial value, with -1 when the value is not
    // among the entries.
    void comboBox_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("index");
        QTest::newRow("listed") << "b" << 1;
        QTest::newRow("not listed") << "z" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void comboBox()
    {
        QFETCH(QString, value);
        QFETCH(int, index);
        // The value is pasted into QML source between quotes, so a row must not contain quotes or
        // backslashes.
        QQuickItem *c = make(QByteArray("ComboBox { listEntries: [\"a\", \"b\", \"c\"]; value: \"") + value.toUtf8()
                             + "\" }");
        QVERIFY(c);
        QCOMPARE(c->property("selectedIndex").toInt(), index);
        QSignalSpy opened(c, SIGNAL(opened()));
        QSignalSpy selected(c, SIGNAL(selected(QString)));
        // Getting the focus is enough to open the list; no click is needed.
        c->forceActiveFocus();
        QCOMPARE(c->state(), QStringLiteral("open"));
        QCOMPARE(opened.count(), 1);
        QTest::keyClick(m_h->view(), Qt::Key_Down);
        // From -1 the first Down selects entry 0, and from 1 it selects entry 2. The two further
        // presses bring each row to 2, the last entry, so the rest of the test is the same for all
        // rows.
        QCOMPARE(c->property("selectedIndex").toInt(), index + 1);
        QTest::keyClick(m_h->view(), Qt::Key_Down);
        QTest::keyClick(m_h->view(), Qt::Key_Down);
        QCOMPARE(c->property("selectedIndex").toInt(), 2); // stays within the entries
        QTest::keyClick(m_h->view(), Qt::Key_Return);
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected[0][0].toString(), QStringLiteral("c"));
        QCOMPARE(c->property("value").toString(), QStringLiteral("c"));
        QCOMPARE(c->state(), QString());
        // The box closes after a choice but keeps the focus, so closing must not count as a new
        // focus that opens it again.
        QVERIFY(c->hasActiveFocus());
        // A click on the box reopens; a click on the first row picks it.
        click(c, {c->width() / 2, c->height() * 0.75});
        QCOMPARE(c->state(), QStringLiteral("open"));
        QTest::qWait(150); // the list drops down
        // The point lies 31 below the middle of the box, which has to fall on the first row. A
        // change to the box height or the row layout means adjusting this offset.
        click(c, {c->width() / 2, c->height() / 2 + 21 + 10});
        QCOMPARE(selected.count(), 2);
        QCOMPARE(selected[1][0].toString(), QStringLiteral("a"));
        QCOMPARE(c->state(), QString());
        QVERIFY(c->hasActiveFocus());
        delete c;
    }

    // What each input widget signals for a key or a click.
    void widgetSignals_data()
    {
        // Each row names a widget, the input it gets and the one signal expected in return. The
        // signature is stored as SIGNAL() builds it, with the prefix QSignalSpy requires.
        QTest::addColumn<QByteArray>("qml");
        QTest::addColumn<int>("keyCode"); // 0: a click in the middle, -1: on the clear sign
        QTest::addColumn<QByteArray>("signal");
        QTest::newRow("line input Return") << QByteArray("LineInput { text: \"x\" }") << int(Qt::Key_Return)
                                           << QByteArray(SIGNAL(triggered()));
        QTest::newRow("line input Escape") << QByteArray("LineInput { text: \"x\" }") << int(Qt::Key_Escape)
                                           << QByteArray(SIGNAL(canceled()));
        QTest::newRow("separator click") << QByteArray("FadedSeparator { width: 200; text: \"more\" }") << 0
                                         << QByteArray(SIGNAL(clicked()));
        QTest::newRow("clear sign") << QByteArray("RoundedTextInput { width: 200; text: \"x\" }") << -1
                                    << QByteArray(SIGNAL(clear()));
    }
    void widgetSignals()
    {
        QFETCH(QByteArray, qml);
        QFETCH(int, keyCode);
        QFETCH(QByteArray, signal);
        QQuickItem *w = make(qml);
        QVERIFY(w);
        // The spy is attached before the input is sent, since it only records what is emitted
        // during its lifetime.
        QSignalSpy spy(w, signal.constData());
        if (keyCode > 0)
            key(w, keyCode);
        else if (keyCode == 0)
            click(w, {w->width() / 2, w->height() / 2});
        else
            click(w, {w->width() - 10, w->height() / 2}); // the clear sign at the right
        QCOMPARE(spy.count(), 1);
        // The clear sign has to empty the text itself besides emitting clear().
        if (keyCode < 0)
            QCOMPARE(w->property("text").toString(), QString());
        delete w;
    }

    void glowPulses()
    {
        QQuickItem *top = make("Item { width: 50; height: 50; MyGlow { objectName: \"glow\" } }");
        QVERIFY(top);
        // make() returns the outer Item, which is there to give the glow a parent of known size,
        // so the glow is looked up by name.
        auto *glow = top->findChild<QQuickItem *>(QStringLiteral("glow"));
        QCOMPARE(glow->opacity(), 0.0);
        // The glow sticks out 80 on both sides of its parent: 50 + 160 = 210.
        QCOMPARE(glow->width(), 50.0 + 2 * 80);
        glow->setProperty("isActive", true);
        QTRY_VERIFY(glow->opacity() > 0.7);
        QTRY_VERIFY(glow->opacity() < 0.79); // pulsing down towards 0.64
        QVERIFY(glow->opacity() > 0.6);
        glow->setProperty("isActive", false);
        // The opacity fades out over time, so the check polls for up to three seconds instead of
        // comparing once.
        QTRY_COMPARE_WITH_TIMEOUT(glow->opacity(), 0.0, 3000);
        delete top;
    }

    // A drop shadow and a glow lie around the whole box they belong to: along
    // the middle of every side as well as at the corners, fading out a short
    // way off (nine-patch pictures whose middle was empty drew only corners).
    void shadowsHugTheirBoxes_data()
    {
        QTest::addColumn<QByteArray>("decoration");
        // Keep this below 100: the test samples at b + reach + 40 with b = 260, and the picture is
        // 400 high.
        QTest::addColumn<int>("reach"); // how far beside the box the decoration still shows
        QTest::newRow("drop shadow") << QByteArray("MyDropShadow { refObj: box }") << 12;
        QTest::newRow("glow") << QByteArray("Item { x: box.x; y: box.y; width: box.width; height: box.height;"
                                            " MyGlow { isActive: true } }")
                              << 50;
        // Drawn on the CPU under the software renderer.
        QTest::newRow("click highlight") << QByteArray("ClickHighlight { source: box; show: true; color: \"red\" }")
                                         << 16;
    }
    void shadowsHugTheirBoxes()
    {
        QFETCH(QByteArray, decoration);
        QFETCH(int, reach);
        // The decoration is declared before the box and so is painted beneath it. Background and
        // box are both white, so a pixel of another colour can only come from the decoration.
        QQuickItem *top = make("Rectangle { width: 600; height: 400; color: \"white\"\n" + decoration +
                               "\nRectangle { id: box; x: 200; y: 120; width: 200; height: 140; color: \"white\" } }");
        QVERIFY(top);
        QTest::qWait(600); // the glow fades in over 200 ms
        // The grab is asynchronous: the picture exists once ready() has been emitted. The shared
        // pointer keeps the result alive until then.
        QSharedPointer<QQuickItemGrabResult> grab = top->grabToImage();
        QVERIFY(grab);
        QSignalSpy ready(grab.data(), &QQuickItemGrabResult::ready);
        QVERIFY(ready.wait(5000));
        const QImage shot = grab->image();
        // True for a pixel that is not pure white, however faint the tint. Pixels are addressed
        // with item coordinates, so this relies on a device pixel ratio of 1.
        auto shade = [&](int x, int y) {
            const QColor c(shot.pixel(x, y));
            return c != QColor(Qt::white);
        };
        // Edges of the box from the snippet: r = 200 + 200 and b = 120 + 140. The right and bottom
        // values are already the first pixels outside, so l - 4 = 196 and r + 3 = 403 are both the
        // fourth pixel away from the box.
        const int l = 200, t = 120, r = 400, b = 260;
        const struct { const char *where; int x, y; } beside[] = {
            {"left middle", l - 4, (t + b) / 2},  {"right middle", r + 3, (t + b) / 2},
            {"top middle", (l + r) / 2, t - 3},   {"bottom middle", (l + r) / 2, b + 4},
            {"top left corner", l - 3, t - 3},    {"bottom right corner", r + 3, b + 4},
        };
        for (const auto &p : beside)
            QVERIFY2(shade(p.x, p.y), p.where);
        // Beyond the reach plus a slack of 40 the background must be untouched; for the drop
        // shadow that is x = 200 - 12 - 40 = 148.
        QVERIFY(!shade(l - reach - 40, (t + b) / 2));
        QVERIFY(!shade((l + r) / 2, b + reach + 40));
        QVERIFY(!shade((l + r) / 2, (t + b) / 2)); // the box itself stays clean
        delete top;
    }

    // The CPU blur keeps the source's colours and fades out within its radius.
    void cpuBlurKeepsColours()
    {
        QImage square(10, 10, QImage::Format_ARGB32_Premultiplied);
        square.fill(QColor(0, 0, 255));
        const QImage out = ItemGlow::glowOf(square, 6, 0, QColor());
        // The picture grows by the radius on every side: 10 + 2 * 6 = 22.
        QCOMPARE(out.size(), QSize(22, 22));
        // The square now covers pixels 6 to 15. So (11, 11) is inside it, (6, 11) is on its first
        // column, where the blur mixes it with empty surroundings, and (0, 0) is the far end of
        // the fade.
        const QColor centre = out.pixelColor(11, 11), edge = out.pixelColor(6, 11), corner = out.pixelColor(0, 0);
        QVERIFY2(centre.alpha() > 200 && centre.blue() > 200 && centre.red() == 0, qPrintable(centre.name()));
        // The edge must be partly transparent, neither empty nor solid, and still pure blue:
        // blending with transparent pixels must not bring in other colours.
        QVERIFY2(edge.alpha() > 20 && edge.alpha() < 235 && edge.red() == 0 && edge.green() == 0,
                 qPrintable(edge.name(QColor::HexArgb)));
        QVERIFY(corner.alpha() < 10);
    }

    void slider()
    {
        QQuickItem *s = make("Slider { maxValue: 10; value: 5 }");
        QVERIFY(s);
        QSignalSpy selected(s, SIGNAL(selected(qreal)));
        QQuickItem *rail = m_h->find<QQuickItem>(QStringLiteral("sliderRail"));
        QVERIFY(rail);
        key(s, Qt::Key_Right);
        QCOMPARE(s->property("value").toReal(), 6.0);
        QCOMPARE(selected.count(), 1);
        // Starting at the limit shows that another step to the right is held there; 0 and Left do
        // the same at the other end.
        s->setProperty("value", 10);
        QTest::keyClick(m_h->view(), Qt::Key_Right);
        QCOMPARE(s->property("value").toReal(), 10.0); // within maxValue
        s->setProperty("value", 0);
        QTest::keyClick(m_h->view(), Qt::Key_Left);
        QCOMPARE(s->property("value").toReal(), 0.0);
        // Clicks on the rail: near its end (beyond the slide length) gives the
        // maximum, at the start 0.
        click(rail, {rail->width() - 1, rail->height() / 2});
        QCOMPARE(s->property("value").toReal(), 10.0);
        click(rail, {1, rail->height() / 2});
        // The click is one pixel in from the start, so the value may be slightly above 0.
        QVERIFY(s->property("value").toReal() < 0.2);
        // Five fits three key presses and two clicks. The presses at the limits count although the
        // value stays the same, while setting the property from outside adds nothing.
        QCOMPARE(selected.count(), 5);
        delete s;
    }

    void checkBoxLine()
    {
        QQuickItem *c = make("CheckBoxLine { text: \"Remember\" }");
        QVERIFY(c);
        // No width is given in the snippet, so this is the widget's own default.
        QCOMPARE(c->width(), 220.0);
        key(c, Qt::Key_Space);
        QVERIFY(c->property("checked").toBool());
        // Space and a click both toggle, so the click undoes what the key did.
        click(c, {10, c->height() / 2});
        QVERIFY(!c->property("checked").toBool());
        delete c;
    }

    void foldingItems_data()
    {
        // A list entry folds in its height and an inline icon in its width, so each row names the
        // property to watch.
        QTest::addColumn<QByteArray>("qml");
        QTest::addColumn<QString>("dimension");
        QTest::newRow("list entry") << QByteArray("FoldableListEntry { implicitHeight: 41 }") << "height";
        QTest::newRow("inline icon") << QByteArray("Item { height: 40; InlineListIcon { objectName: \"w\"; anima: false } }")
                                     << "width";
    }
    void foldingItems()
    {
        QFETCH(QByteArray, qml);
        QFETCH(QString, dimension);
        QQuickItem *top = make(qml);
        QVERIFY(top);
        // findChild does not look at the object itself. The icon sits inside a wrapper and is
        // found by its name; the list entry is the root and has no such name, so the fallback
        // below uses `top`.
        QQuickItem *w = top->objectName() == QLatin1String("w") ? top : top->findChild<QQuickItem *>(QStringLiteral("w"));
        if (!w)
            w = top;
        const QByteArray dim = dimension.toUtf8();
        QVERIFY(w->property(dim).toReal() > 0);
        w->setProperty("show", false);
        // Folding may be animated, so the size is polled until it reaches 0, and again when
        // unfolding.
        QTRY_COMPARE(w->property(dim).toReal(), 0.0);
        w->setProperty("show", true);
        QTRY_VERIFY(w->property(dim).toReal() > 0);
        delete top;
    }

    void toolTip()
    {
        QQuickItem *tip = m_h->find<QQuickItem>(QStringLiteral("toolTip"));
        QVERIFY(tip);
        QCOMPARE(tip->state(), QStringLiteral("hidden"));
        QMetaObject::invokeMethod(tip, "reset", Q_ARG(QVariant, QStringLiteral("hint")),
                                  Q_ARG(QVariant, QVariant::fromValue(QPointF(5, 7))));
        // The tip is placed 10 to the right of the given point: 5 + 10 = 15. Position and text are
        // set at once, while the visible state may follow after a delay and is polled for.
        QCOMPARE(tip->property("posX").toReal(), 15.0);
        QCOMPARE(tip->property("displayText").toString(), QStringLiteral("hint"));
        QTRY_COMPARE_WITH_TIMEOUT(tip->state(), QStringLiteral("visible"), 3000);
        QMetaObject::invokeMethod(tip, "deactivate");
        // Hiding takes effect immediately, so this is compared without waiting.
        QCOMPARE(tip->state(), QStringLiteral("hidden"));
        // The tool-tip areas find the scene's tool tip.
        QQuickItem *area = make("Item { ToolTipArea { objectName: \"area\"; text: \"t\" } }");
        QVERIFY(area);
        // The area looks up the tool tip while it is being completed, which works because make()
        // sets the parents before completeCreate().
        QCOMPARE(area->findChild<QObject *>(QStringLiteral("area"))->property("toolTip").value<QObject *>(),
                 static_cast<QObject *>(tip));
        delete area;
    }

    // A panel whose button sits near the bottom opens upwards enough to keep
    // its margins free; one near the top opens below its caret offset. Under
    // a row of buttons the panel ends at the caret.
    void foldableListPosition_data()
    {
        QTest::addColumn<bool>("row");
        QTest::addColumn<int>("buttonX");
        QTest::addColumn<int>("buttonY");
        QTest::addColumn<int>("expectedX");
        QTest::addColumn<int>("expectedY");
        // tools 800 x 600, margins 20, caretOffs 40, head 32 + 10 rows of 20;
        // the caret 15 right of a column button, 15 above a row button.
        QTest::newRow("column, near the bottom") << false << 10 << 560 << 75 << 600 - 20 - 232;
        // There is room here, so the panel starts caretOffs above the button's middle: 300 + 10 -
        // 40 = 270, ending at 502.
        QTest::newRow("column, middle") << false << 10 << 300 << 75 << 310 - 40;
        // 20 - 40 = -20 would be above the top margin, so y is held at 20.
        QTest::newRow("column, near the top") << false << 10 << 10 << 75 << 20;
        // The caret is over the button's middle, x = 300 + 25 = 325, and at y = 560 - 15 = 545,
        // where the panel ends.
        QTest::newRow("row, middle") << true << 300 << 560 << 325 - 40 << 545 - 232;
        // 25 - 40 = -15 lies left of the margin, so x becomes 20.
        QTest::newRow("row, at the left") << true << 0 << 560 << 20 << 545 - 232;
        // 775 - 40 = 735 plus the width of 250 would pass the right margin at 780, so x becomes
        // 530.
        QTest::newRow("row, at the right") << true << 750 << 560 << 800 - 20 - 250 << 545 - 232;
    }
    void foldableListPosition()
    {
        QFETCH(bool, row);
        QFETCH(int, buttonX);
        QFETCH(int, buttonY);
        QFETCH(int, expectedX);
        QFETCH(int, expectedY);
        // The anchors are relative to the button and mark the caret. They are the only way `row`
        // enters the scene; the panel is then expected in state Portrait for a row and Landscape
        // for a column.
        const QByteArray anchor = row ? "property real listAnchorX: width / 2; property real listAnchorY: -15"
                                      : "property real listAnchorX: width + 15; property real listAnchorY: height / 2";
        QQuickItem *tools = make(
            "Item { width: 800; height: 600\n"
            "  Item { id: button; x: " + QByteArray::number(buttonX) + "; y: " + QByteArray::number(buttonY)
            + "; width: 50; height: 20\n    " + anchor + " }\n"
            "  FoldableList { objectName: \"panel\"; refButton: button; title: \"Panel\"\n"
            "    model: 10; delegate: Rectangle { width: 250; height: 20 } } }");
        QVERIFY(tools);
        QQuickItem *panel = tools->findChild<QQuickItem *>(QStringLiteral("panel"));
        QVERIFY(panel);
        QVERIFY(!panel->isVisible());
        panel->setProperty("show", true);
        // The panel unfolds after `show` is set, so state, width and position are polled until
        // they reach their final values.
        QTRY_COMPARE(panel->state(), row ? QStringLiteral("Portrait") : QStringLiteral("Landscape"));
        QTRY_COMPARE(panel->width(), 250.0);
        QTRY_COMPARE(panel->y(), qreal(expectedY));
        QTRY_COMPARE(panel->x(), qreal(expectedX));
        panel->setProperty("show", false);
        QTRY_VERIFY(!panel->isVisible());
        // Height is checked once the panel is hidden, so it must have folded completely by then.
        QCOMPARE(panel->height(), 0.0);
        delete tools;
    }
};

QTEST_MAIN(QmlWidgetsTest)
#include "qml_widgets_test.moc"
