#pragma once
// The sharing thread: five pointer reports 50 ms apart, then one picture
// cycle (a key picture when the command taken from its queue asks for one).

#include "engine/Thread.h"

#include <atomic>

class AppSharing;

class AppSharingThread : public Thread
{
    Q_OBJECT
public:
    explicit AppSharingThread(AppSharing *owner) : m_owner(owner) {}
    ~AppSharingThread() override;

    std::atomic<bool> m_run{false};

protected:
    void run() override;

private:
    AppSharing *m_owner;
};
