// The scene graph the window gets on a real display: Qt Quick's software
// renderer where the OpenGL driver rasterises on the CPU (Xvfb's llvmpipe),
// OpenGL where a GPU draws.

#include "QMLManager.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QtTest>

class SceneGraphChoiceTest : public QObject
{
    Q_OBJECT
private slots:
    void softwareOnlyWhereOpenGlRunsOnTheCpu()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("no X display");
        QOffscreenSurface surface;
        surface.create();
        QOpenGLContext context;
        if (!context.create() || !context.makeCurrent(&surface))
            QSKIP("no OpenGL");
        const QString renderer =
            QString::fromLatin1(reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER)));
        context.doneCurrent();
        QVERIFY(QQuickWindow::sceneGraphBackend().isEmpty());
        QMLManager::chooseSceneGraphBackend();
        const bool cpu = QMLManager::isSoftwareRasterizer(renderer);
        QCOMPARE(QQuickWindow::sceneGraphBackend(), cpu ? QStringLiteral("software") : QString());
        // A window made now renders as chosen.
        QQuickWindow window;
        QCOMPARE(window.rendererInterface()->graphicsApi(),
                 cpu ? QSGRendererInterface::Software : QSGRendererInterface::OpenGL);
    }
};

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("QT_QUICK_BACKEND");
    qunsetenv("QMLSCENE_DEVICE");
    QGuiApplication app(argc, argv);
    SceneGraphChoiceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "scene_graph_choice_test.moc"
