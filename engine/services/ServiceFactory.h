#pragma once
// Constructors of higher layers that the engine calls. The program (and each
// test) fills in what it has; an empty entry makes the engine go without that
// object, so lower libraries never link higher ones.

#include "engine/services/AudioServices.h"
#include "engine/services/RecordingServices.h"
#include "engine/services/ServerSession.h"
#include "engine/services/VideoServices.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class Ckorvan;

struct ServiceFactory {
    std::function<ICameraFront *()> createCamera;
    std::function<IAudioHub *(Ckorvan *engine)> createAudioHub;
    std::function<std::shared_ptr<IAudioReceiver>(Ckorvan *engine, int slot)> createAudioReceiver;
    // `error` receives a non-zero code when the session cannot work.
    std::function<std::shared_ptr<IEncoderSession>(int stream, int width, int height, float kbps,
                                                   float fps, const QString &device, int *error)>
        createEncoderSession;
    std::function<std::shared_ptr<IDecoderSession>(Ckorvan *engine, int stream, int slot, int *error)>
        createDecoderSession;
    std::function<IServerSession *(uint16_t port, const char *ownName, Ckorvan *engine)> createServerSession;
    // Starts recording at once; the object's deleter finishes the file.
    std::function<std::shared_ptr<IRecorder>(const QString &conferenceName)> createRecorder;
};

// Installs the factory (GUI thread, before the engine is constructed).
void setServiceFactory(const ServiceFactory &factory);
const ServiceFactory &serviceFactory();
