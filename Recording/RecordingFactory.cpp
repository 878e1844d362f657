/*
 * Installs a function that creates one recorder for each call and hands it out in a shared pointer
 * whose deleter picks the thread for the delete.
 */
#include "RecordingFactory.h"

#include <QCoreApplication>
#include <QThread>

void addRecordingServices(ServiceFactory &factory, std::function<QQuickWindow *()> window,
                          std::function<QString()> saveDir, NewRecording::GrabFunction grab)
{
    factory.createRecorder = [window, saveDir, grab](const QString &conferenceName) -> std::shared_ptr<IRecorder> {
        auto *rec = new NewRecording(conferenceName, window ? window() : nullptr, saveDir ? saveDir() : QString(), grab);
        // Off the recorder's own thread the delete is queued, so it runs only when that thread's
        // event loop gets to it.
        return std::shared_ptr<IRecorder>(rec, [](IRecorder *p) {
            auto *r = static_cast<NewRecording *>(p);
            if (QThread::currentThread() == r->thread())
                delete r;
            else
                QMetaObject::invokeMethod(r, [r] { delete r; }, Qt::QueuedConnection);
        });
    };
}
