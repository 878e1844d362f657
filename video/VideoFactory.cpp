#include "VideoFactory.h"

#include "CVideoIn.h"
#include "DecoderSession.h"
#include "EncoderSession.h"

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
        if (error)
            *error = err;
        return session;
    };
}
