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
}

void AppSharingThread::run()
{
    // The run flag is set by Start before the thread starts, so a Stop that
    // comes first is never undone here.
    while (m_run) {
        for (int i = 0; i < kPointerSteps && m_run; ++i) {
            m_owner->SendCursor();
            restoreKeyboardMapping(false);
            msleep(kPointerStepMs);
        }
        if (!m_run)
            break;
        ThreadMessage m;
        const bool intra = receiveMessage(&m) && m.code() == TM_SEND_KEYFRAME;
        m_owner->Refresh(intra ? 1 : 0);
    }
    m_owner->dropEncoder();
}
