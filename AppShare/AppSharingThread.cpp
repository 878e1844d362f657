#include "AppSharingThread.h"

#include "AppSharing.h"
#include "WindowServer.h"

namespace {
constexpr int kPointerSteps = 5;
constexpr int kPointerStepMs = 50;
} // namespace

AppSharingThread::~AppSharingThread()
{
    m_run = false;
    wait();
    // The thread's last act took the encoder mutex: taking it here hands its
    // writes over before the state may go (the race checker does not see
    // QThread's own end).
    if (m_state) {
        std::lock_guard<std::mutex> lock(m_state->encoderMutex);
    }
    m_state.reset();
}

void AppSharingThread::run()
{
    // The run flag is set by Start before the thread starts, so a Stop that
    // comes first is never undone here.
    SharerState &state = *m_state;
    while (m_run) {
        for (int i = 0; i < kPointerSteps && m_run; ++i) {
            m_owner->sendCursor(state);
            restoreKeyboardMapping(false);
            msleep(kPointerStepMs);
        }
        if (!m_run)
            break;
        ThreadMessage m;
        const bool intra = receiveMessage(&m) && m.code() == TM_SEND_KEYFRAME;
        m_owner->refresh(state, intra ? 1 : 0);
    }
    m_owner->dropEncoder(state);
}
