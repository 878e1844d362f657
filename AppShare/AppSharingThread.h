#pragma once
// The sharing thread: five pointer reports 50 ms apart, then one picture
// cycle (a key picture when the command taken from its queue asks for one).

#include "engine/Thread.h"

#include <atomic>
#include <memory>

class AppSharing;
struct SharerState;

class AppSharingThread : public Thread
{
    Q_OBJECT
public:
    AppSharingThread(AppSharing *owner, std::shared_ptr<SharerState> state)
        : m_owner(owner), m_state(std::move(state))
    {
    }
    ~AppSharingThread() override;

    std::atomic<bool> m_run{false};
    const std::shared_ptr<SharerState> &state() const { return m_state; }

protected:
    void run() override;

private:
    AppSharing *m_owner;
    std::shared_ptr<SharerState> m_state; // this share's, kept while the thread lives
};
