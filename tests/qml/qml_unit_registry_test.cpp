// The compiled-unit registry and the resource trees of the user interface.

#include "QmlTestHarness.h"
#include "qml/QmlUnitRegistry.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QtTest>

// Checks that one registry answers for the compiled documents and that the pictures and sounds in
// the resources are readable. lookup() normalises a URL and must end at the very unit that
// unitForPath() gives for the plain path. A document missing from the table is loaded from its
// text instead, which a probe document proves. The harness is built once and serves the loading
// test; the other tests read the registry and the resources directly.
class QmlUnitRegistryTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<qmltest::QmlTestHarness> m_harness;

private slots:
    void initTestCase() { m_harness = std::make_unique<qmltest::QmlTestHarness>(); }
    void cleanupTestCase() { m_harness.reset(); }

    void lookupByUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("sameAs"); // empty: no unit
        QTest::newRow("plain") << "qrc:///qml/PopUp.qml" << "/qml/PopUp.qml";
        QTest::newRow("dot-dot") << "qrc:///qml/../qml/PopUp.qml" << "/qml/PopUp.qml";
        QTest::newRow("doubled slash and dot") << "qrc:///qml//./manager.qml" << "/qml/manager.qml";
        QTest::newRow("scheme case") << "QRC:///qml/Style.js" << "/qml/Style.js";
        // %50 is the code of P, so the path decodes to /qml/PopUp.qml before it is looked up.
        QTest::newRow("encoded") << "qrc:///qml/%50opUp.qml" << "/qml/PopUp.qml";
        // The path part here is qml/PopUp.qml, while the table's paths start with a slash.
        QTest::newRow("no leading slash") << "qrc:qml/PopUp.qml" << "/qml/PopUp.qml";
        // A known path is not enough: a scheme other than qrc must find nothing.
        QTest::newRow("file scheme") << "file:///qml/PopUp.qml" << "";
        QTest::newRow("http scheme") << "http://h.example/qml/PopUp.qml" << "";
        QTest::newRow("empty path") << "qrc:" << "";
        QTest::newRow("unknown document") << "qrc:///qml/UnlistedProbe.qml" << "";
        // The picture is in the resources, as resourceTrees checks, but has no compiled unit.
        QTest::newRow("picture") << "qrc:///qml/png/logo.png" << "";
    }
    void lookupByUrl()
    {
        QFETCH(QString, url);
        QFETCH(QString, sameAs);
        QmlUnitRegistry *r = QmlUnitRegistry::instance();
        QVERIFY(r);
        const QQmlPrivate::CachedQmlUnit *unit = QmlUnitRegistry::lookup(QUrl(url));
        if (sameAs.isEmpty()) {
            QVERIFY(!unit);
        } else {
            QVERIFY(unit);
            // Compares pointers, so two spellings of a URL must reach the same unit and not merely
            // an equal one.
            QCOMPARE(unit, r->unitForPath(sameAs));
            QVERIFY(unit->qmlData);
        }
    }

    void oneRegistryWithEveryDocument()
    {
        QmlUnitRegistry *r = QmlUnitRegistry::instance();
        QCOMPARE(QmlUnitRegistry::instance(), r);
        const QStringList paths = r->paths();
        for (const char *doc : {"/qml/manager.qml", "/qml/Style.js", "/qml/MyHelpers.js", "/qml/PopUp.qml",
                                "/qml/PopUpBase.qml", "/qml/DummyParticipantModel.qml"})
            QVERIFY2(paths.contains(QLatin1String(doc)), doc);
        // Each document is an empty resource: the content is the compiled unit.
        for (const QString &p : paths) {
            // Registry paths start with a slash, so /qml/PopUp.qml becomes the resource name
            // :/qml/PopUp.qml.
            QFile f(QLatin1Char(':') + p);
            QVERIFY2(f.exists(), qPrintable(p));
            QCOMPARE(f.size(), 0);
        }
    }

    // The compiled unit of an empty resource loads; a document the table does
    // not know loads from its text.
    void documentsLoad()
    {
        QVERIFY(m_harness->load(QStringLiteral("manager.qml")));
        QVERIFY2(m_harness->warnings().isEmpty(), qPrintable(m_harness->warnings().join('\n')));
        // lookupByUrl expects no unit for this document, so it can't come from the table; origin
        // tells that the text was used.
        QObject *probe = m_harness->create(QStringLiteral("UnlistedProbe.qml"));
        QVERIFY(probe);
        QCOMPARE(probe->property("origin").toString(), QStringLiteral("text"));
        QCOMPARE(m_harness->find(QStringLiteral("unlistedProbe")), probe);
        QObject *model = m_harness->create(QStringLiteral("DummyParticipantModel.qml"));
        QVERIFY(model);
        QCOMPARE(model->property("count").toInt(), 5);
    }

    void resourceTrees_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size"); // invalid: only present
        QTest::newRow("logo") << ":/qml/png/logo.png" << QSize(1448, 90);
        QTest::newRow("shadow") << ":/qml/png/shadow.png" << QSize(60, 60);
        QTest::newRow("inner shadow") << ":/qml/png/inner_shadow.png" << QSize(30, 30);
        QTest::newRow("glow") << ":/qml/png/glow_round.png" << QSize(256, 256);
        QTest::newRow("row glow") << ":/qml/png/glow_round_small2.png" << QSize(64, 32);
        QTest::newRow("background") << ":/qml/png/Hintergrund_Tarvel.png" << QSize(1146, 645);
        QTest::newRow("header icon") << ":/icons/icon64.png" << QSize(64, 64);
        QTest::newRow("big icon") << ":/icons/icon1024.png" << QSize(1024, 1024);
        QTest::newRow("logo512") << ":/icons/logo512.png" << QSize(512, 512);
        QTest::newRow("cursor") << ":/icons/cursor-hand.png" << QSize(25, 25);
        QTest::newRow("window icon") << ":res/korvan3.ico" << QSize();
        QTest::newRow("quality") << ":/qml/svg/quality_4.svg" << QSize();
        QTest::newRow("caret") << ":/qml/svg/combo_caret.svg" << QSize();
        QTest::newRow("clear sign") << ":/qml/svg/x.svg" << QSize();
    }
    void resourceTrees()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        QVERIFY2(QFile::exists(path), qPrintable(path));
        QImageReader reader(path);
        QImage img = reader.read();
        // Decoding, unlike the existence check, also fails when the image plugin for SVG or ICO is
        // missing.
        QVERIFY2(!img.isNull(), qPrintable(path + QLatin1Char(' ') + reader.errorString()));
        if (size.isValid())
            QCOMPARE(img.size(), size);
    }

    void sounds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("ms");
        QTest::newRow("ring") << "ring.wav" << 11025 << 8 << 3000;
        QTest::newRow("wait") << "wait.wav" << 22050 << 8 << 3000;
        QTest::newRow("dial") << "dial.wav" << 22050 << 8 << 750;
        QTest::newRow("hand") << "hand.wav" << 8000 << 16 << 380;
        QTest::newRow("busy") << "busy.wav" << 22050 << 8 << 500;
        // Adds twelve rows, dtmf-0.wav to dtmf-11.wav.
        for (int k = 0; k <= 11; ++k)
            QTest::newRow(qPrintable(QStringLiteral("dtmf %1").arg(k)))
                << QStringLiteral("dtmf-%1.wav").arg(k) << 22050 << 16 << 190;
    }
    void sounds()
    {
        QFETCH(QString, name);
        QFETCH(int, rate);
        QFETCH(int, bits);
        QFETCH(int, ms);
        QFile f(QStringLiteral(":/sounds/") + name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray d = f.readAll();
        // The fixed offsets below need a plain header: 12 bytes of RIFF, 24 of fmt and 8 of data
        // make 44, and u32(40) reads bytes 40 to 43.
        QVERIFY(d.size() >= 44);
        QCOMPARE(d.left(4), QByteArray("RIFF"));
        QCOMPARE(d.mid(8, 8), QByteArray("WAVEfmt "));
        // WAV numbers are little-endian, and uchar keeps bytes above 127 from turning negative. A
        // rate of 11025 is stored as 0x11 0x2B: 17 + 43 * 256.
        auto u16 = [&](int o) { return int(uchar(d[o])) | int(uchar(d[o + 1])) << 8; };
        auto u32 = [&](int o) { return u16(o) | u16(o + 2) << 16; };
        QCOMPARE(u16(20), 1); // PCM
        QCOMPARE(u16(22), 1); // mono
        QCOMPARE(u32(24), rate);
        QCOMPARE(u16(34), bits);
        QCOMPARE(d.mid(36, 4), QByteArray("data"));
        // Mono, so a frame is one sample. 6080 data bytes at 16 bits are 3040 frames, which at
        // 8000 a second last 380 ms, as in the row for hand.
        const int frames = u32(40) / (bits / 8);
        QCOMPARE(qRound(frames * 1000.0 / rate), ms);
    }
};

QTEST_MAIN(QmlUnitRegistryTest)
#include "qml_unit_registry_test.moc"
