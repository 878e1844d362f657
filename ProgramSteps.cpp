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
            factory, [] { return qml_manager ? static_cast<QQuickWindow *>(qml_manager->getView()) : nullptr; },
            [] { return saveDir(); });
        setServiceFactory(factory);
        qml_manager = new QMLManager;
        g_views = qml_manager;
        g_shell = qml_manager;
    };
    steps.restoreWindow = [] {
        if (qml_manager)
            qml_manager->restoreWindow();
    };
    steps.trayActivated = [](int reason) {
        if (qml_manager)
            qml_manager->restoreWindow(QSystemTrayIcon::ActivationReason(reason));
    };
    steps.createUrlHandler = [] { g_url_handler = new UrlHandler; };
    steps.handleMessage = [](const QString &text) {
        if (qml_manager)
            qml_manager->handleMessage(text);
    };
    steps.isLight = [] { return qml_manager && qml_manager->isLight(); };
    return steps;
}
