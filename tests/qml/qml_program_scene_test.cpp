// The program's QML manager starts its scene from the compiled documents
// without QML errors or warnings, and opens pop-ups in it.

#include "MySettings.h"
#include "QMLManager.h"
#include "ShellValues.h"
#include "engine/Ckorvan.h"
#include "tests/shellcore/ShellTestSupport.h"

#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QtTest>

namespace {

// Takes one QMLManager through its life, from building the scene to opening and killing a pop-up,
// while a message handler gathers QML complaints in this list, which must be empty at the end. The
// list is a global because a Qt message handler is a plain function and can't carry state. The
// handler is installed before the manager is built, so that messages from loading the scene count
// too.
QStringList g_qmlMessages;

void collect(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // QML errors and warnings name their document.
    if (type != QtDebugMsg && type != QtInfoMsg
        && (text.contains(QLatin1String("qrc:")) || text.contains(QLatin1String(".qml"))))
        g_qmlMessages << text;
}

} // namespace

class QmlProgramSceneTest : public QObject
{
    Q_OBJECT

private slots:
    void startsCleanAndOpensPopUps()
    {
        // Must come before the first Quick window is created; the software renderer needs no GPU.
        QQuickWindow::setSceneGraphBackend(QStringLiteral("software"));
        shelltest::PrivateHome home;
        MySettings s;
        settings = &s;
        QtMessageHandler previous = qInstallMessageHandler(collect);
        auto *manager = new QMLManager;
        g_shell = manager;
        QQuickView *view = manager->getView();
        QCOMPARE(view->source(), QUrl(QStringLiteral("qrc:///qml/manager.qml")));
        QCOMPARE(view->status(), QQuickView::Ready);
        QVERIFY(view->rootObject());
        manager->showPopUp(QStringLiteral("hello"), QString(), QStringLiteral("Brevonix"),
                           {{"objectName", "greeting"}});
        auto *container = view->rootObject()->findChild<QQuickItem *>(QStringLiteral("viewContainer"));
        QVERIFY(container);
        QTRY_COMPARE(container->childItems().size(), 1);
        QQuickItem *popUp = container->childItems().first();
        QCOMPARE(popUp->property("caption").toString(), QStringLiteral("Brevonix"));
        QCOMPARE(popUp->property("body").toString(), QStringLiteral("hello"));
        QTRY_COMPARE(popUp->opacity(), 1.0);
        // An unknown name must be refused without touching the open pop-up, which the next line
        // still finds.
        QVERIFY(!manager->killPopUp(QStringLiteral("nobody")));
        QVERIFY(manager->killPopUp(QStringLiteral("greeting")));
        QTRY_COMPARE(container->childItems().size(), 0);
        qInstallMessageHandler(previous);
        QVERIFY2(g_qmlMessages.isEmpty(), qPrintable(g_qmlMessages.join('\n')));
        // g_shell is cleared before the manager goes, settings only after it, so the manager still
        // has its settings while it is destroyed.
        g_shell = nullptr;
        delete manager;
        settings = nullptr;
    }
};

QTEST_MAIN(QmlProgramSceneTest)
#include "qml_program_scene_test.moc"
