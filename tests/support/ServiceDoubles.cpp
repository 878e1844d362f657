/*
 * Saves the current service factory and the three globals, then installs doubles in their place;
 * the destructor puts the saved values back. Some of the factory's functions capture this object,
 * so they must not be called once it is gone.
 */
#include "ServiceDoubles.h"

namespace testsupport {

ScopedServices::ScopedServices()
    : m_previousFactory(serviceFactory()), m_previousSettings(settings), m_previousShell(g_shell),
      m_previousWin(win)
{
    ServiceFactory f;
    f.createCamera = [] { return new FakeCamera; };
    f.createAudioHub = [this](Ckorvan *) {
        auto *hub = new FakeAudioHub;
        lastHub = hub;
        return hub;
    };
    f.createAudioReceiver = [](Ckorvan *, int slot) { return std::make_shared<FakeAudioReceiver>(slot); };
    // A session is made even when encoderError is non-zero: the error travels only through the out
    // parameter. The pointer kept in m_encoders lets a test inspect a session after the engine has
    // dropped its own, and holds it alive until this object goes.
    f.createEncoderSession = [this](int stream, int, int, float kbps, float fps, const QString &, int *error) {
        auto s = std::make_shared<FakeEncoderSession>(stream, kbps, fps);
        if (error)
            *error = encoderError.load();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_encoders.push_back(s);
        return std::shared_ptr<IEncoderSession>(s);
    };
    f.createDecoderSession = [](Ckorvan *, int stream, int slot, int *error) {
        if (error)
            *error = 0;
        return std::make_shared<FakeDecoderSession>(stream, slot);
    };
    f.createServerSession = [this](uint16_t, const char *, Ckorvan *) {
        return new FakeServerSession(&serverLog);
    };
    f.createRecorder = [](const QString &) { return std::make_shared<FakeRecorder>(); };
    setServiceFactory(f);
    settings = &settingsDouble;
    g_shell = &shell;
    win = &sharing;
}

ScopedServices::~ScopedServices()
{
    setServiceFactory(m_previousFactory);
    settings = m_previousSettings;
    g_shell = m_previousShell;
    win = m_previousWin;
}

std::vector<std::shared_ptr<FakeEncoderSession>> ScopedServices::encoders() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_encoders;
}

} // namespace testsupport
