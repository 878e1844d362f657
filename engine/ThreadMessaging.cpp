/*
 * Senders append at the back and the reader takes from the front under one mutex, so commands come
 * out in posting order.
 */
#include "ThreadMessaging.h"

#include <cstdio>

void ThreadMessaging::sendMessage(ThreadMessage message)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(message);
    if (m_queue.size() > kWarnAbove) {
        std::fputs("WARNING: The message queue in Thread xxx is full!\n", stdout);
        std::fflush(stdout);
    }
}

void ThreadMessaging::sendMessage(int code)
{
    // Takes no lock here, since the overload locks the non-recursive mutex itself.
    sendMessage(ThreadMessage::make(code, 0));
}

bool ThreadMessaging::receiveMessage(ThreadMessage *out)
{
    if (!out)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_queue.empty())
        return false;
    *out = m_queue.front();
    m_queue.pop_front();
    return true;
}

std::size_t ThreadMessaging::pendingMessages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only a snapshot: other threads may change the count once the lock drops.
    return m_queue.size();
}
