/*
 * Binds the program's start-up hooks to the real services and objects. Each hook is a lambda
 * stored in the returned ShellSteps, so building the steps runs none of them. The hooks for the
 * window, tray, messages and theme look the QML manager up when they run and do nothing, or answer
 * false, while there is none.
 */
#include "ProgramSteps.h"

#include "QMLManager.h"
#include "ShellValues.h"
#include "UrlHandler.h"

#include "Recording/RecordingFactory.h"
#include "audio/AudioFactory.h"
#include "engine/Ckorvan.h"
#include "engine/ListenTCP.h"
#include "video/ColorConv.h"
#include "video/VideoFactory.h"

#include <QQuickView>

ShellSteps programSteps()
{
    ShellSteps steps;
    steps.buildColourTables = [] { initColorLUT(); };
    steps.createViews = [](MyApp &) {
        ServiceFactory factory = serviceFactory();
        // The conference server link (UDP with the TCP fallback).
        factory.createServerSession = [](uint16_t port, const char *own, Ckorvan *engine) {
            return createListenSession(port, own, engine);
        };
        addAudioServices(factory);
        addVideoServices(factory);
        addRecordingServices(
            factory,
            [] {
                // Looked up on demand: this lambda is stored before the manager is created, a few
                // lines below.
                QMLManager *manager = qmlManager();
                return manager ? static_cast<QQuickWindow *>(manager->getView()) : nullptr;
            },
            [] { return saveDir(); });
        // Installed before the manager is built, so whatever the manager creates can already find
        // the services.
        setServiceFactory(factory);
        g_shell = new QMLManager;
    };
    steps.restoreWindow = [] {
        if (QMLManager *manager = qmlManager())
            manager->restoreWindow();
    };
    steps.trayActivated = [](int reason) {
        if (QMLManager *manager = qmlManager())
            manager->restoreWindow(QSystemTrayIcon::ActivationReason(reason));
    };
    steps.createUrlHandler = [] { g_url_handler = new UrlHandler; };
    steps.handleMessage = [](const QString &text) {
        if (QMLManager *manager = qmlManager())
            manager->handleMessage(text);
    };
    steps.isLight = [] {
        QMLManager *manager = qmlManager();
        return manager && manager->isLight();
    };
    return steps;
}
