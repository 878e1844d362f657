#include "VideoFactory.h"

#include "CVideoIn.h"
#include "DecoderSession.h"
#include "EncoderSession.h"

#include <QCoreApplication>

void addVideoServices(ServiceFactory &factory)
{
    factory.createCamera = [] { return new CVideoIn; };
    factory.createEncoderSession = [](int stream, int width, int height, float kbps, float fps,
                                      const QString &device, int *error) -> std::shared_ptr<IEncoderSession> {
        int err = 0;
        const QByteArray name = device.toUtf8();
        // A session that failed is handed back with its code; the caller lets it go.
        auto session = Thread::shared(new EncoderSession(stream, width, height, kbps, fps, name.constData(), err),
                                      EncoderSession::kStopWaitMs);
        if (error)
            *error = err;
        return session;
    };
    factory.createDecoderSession = [](Ckorvan *engine, int stream, int slot,
                                      int *error) -> std::shared_ptr<IDecoderSession> {
        int err = 0;
        auto session = Thread::shared(new DecoderSession(engine, stream, slot, err), DecoderSession::kStopWaitMs);
        // Made on the network thread at a member's first video, but owned by
        // the application's thread, whose event loop takes over a session
        // that does not stop in time.
        if (QCoreApplication *app = QCoreApplication::instance())
            session->moveToThread(app->thread());
        if (error)
            *error = err;
        return session;
    };
}
