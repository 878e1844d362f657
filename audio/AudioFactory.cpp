#include "AudioFactory.h"

#include "audio/AudioDec.h"
#include "audio/CAudioIO.h"

void addAudioServices(ServiceFactory &factory)
{
    // The engine passes no parent and deletes the hub itself.
    factory.createAudioHub = [](Ckorvan *engine) -> IAudioHub * { return new CAudioIO(nullptr, engine); };
    factory.createAudioReceiver = [](Ckorvan *engine, int slot) -> std::shared_ptr<IAudioReceiver> {
        return std::make_shared<AudioDec>(engine, slot);
    };
}
