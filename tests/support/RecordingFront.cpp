/*
 * Turns engine events and front service calls into entries of one list under m_mutex and wakes the
 * threads blocked in waitFor. Events arrive through onEvent, while service calls go straight to
 * record and so do not trigger onRecorded.
 */
#include "RecordingFront.h"

#include <chrono>

namespace testsupport {

void RecordingFront::onEvent(const std::string &name, const std::vector<EventArg> &args)
{
    std::vector<std::string> texts;
    for (const EventArg &a : args)
        texts.push_back(a.isNull ? std::string("<null>") : a.value);
    record(name, std::move(texts));
    // Runs after record has released m_mutex, so the callback may itself call events or
    // clearEvents; under the lock that would deadlock.
    if (onRecorded)
        onRecorded(name);
}

void RecordingFront::record(std::string name, std::vector<std::string> args)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back({std::move(name), std::move(args)});
    }
    m_changed.notify_all();
}

std::vector<RecordedEvent> RecordingFront::events() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

std::vector<RecordedEvent> RecordingFront::eventsNamed(const std::string &name) const
{
    std::vector<RecordedEvent> out;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto &e : m_events)
        if (e.name == name)
            out.push_back(e);
    return out;
}

bool RecordingFront::waitFor(const std::string &name, std::size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate recounts the whole list under the lock, so events recorded before the call
    // count too. With count 2 and one match it keeps waiting, and returns false if the time runs
    // out first.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        std::size_t c = 0;
        for (const auto &e : m_events)
            if (e.name == name)
                ++c;
        return c >= count;
    });
}

void RecordingFront::clearEvents()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
}

void RecordingFront::setAudioInfo(QString info) { record("setAudioInfo", {info.toStdString()}); }
void RecordingFront::tickVideoplayTime() { record("tickVideoplayTime", {}); }
void RecordingFront::StatistikUpdate(int rttMs, float loss)
{
    record("StatistikUpdate", {std::to_string(rttMs), std::to_string(loss)});
}

int RecordingFront::get_video_window(const char *name, int w, int h, int stream)
{
    EventTextFront::get_video_window(name, w, h, stream);
    return m_videoWindowAnswer.load();
}

void RecordingFront::event_pop_up(const char *m, const char *c, const char *b1, const char *b2,
                                  std::function<void()> onAccepted, std::function<void()> onRejected,
                                  const char *name)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        lastPopUpAccepted = std::move(onAccepted);
        lastPopUpRejected = std::move(onRejected);
    }
    // The callbacks are stored before the event is passed on, so they are in place once the base
    // class handles it. The base class gets empty ones.
    EventTextFront::event_pop_up(m, c, b1, b2, {}, {}, name);
}

} // namespace testsupport
