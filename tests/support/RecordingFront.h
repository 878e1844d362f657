#pragma once
// A front for tests: records every engine event (name and arguments as text)
// and answers the front services from settable values. Thread-safe: events
// arrive from any thread.

#include "EventTextFront.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

struct RecordedEvent {
    std::string name;
    std::vector<std::string> args; // texts as given ("<null>" for null), numbers in decimal
};

class RecordingFront : public EventTextFront
{
public:
    explicit RecordingFront(const char *ownName = "Test/test@example.org") : EventTextFront(ownName) {}

    std::vector<RecordedEvent> events() const;
    std::vector<RecordedEvent> eventsNamed(const std::string &name) const;
    // Waits (without wall-clock assumptions beyond the given bound) until at
    // least `count` events of that name have arrived.
    bool waitFor(const std::string &name, std::size_t count, int timeoutMs) const;
    void clearEvents();

    // What get_video_window answers (1 + item index, 0 = none free).
    void setVideoWindowAnswer(int answer) { m_videoWindowAnswer = answer; }

    // ---- front services
    bool isShare() const override { return m_share; }
    bool isSip() const override { return m_sip; }
    void setAudioInfo(QString info) override;
    void tickVideoplayTime() override;
    void StatistikUpdate(int rttMs, float loss) override;
    std::atomic<bool> m_share{false};
    std::atomic<bool> m_sip{false};

    // ---- engine events answered here; the others are recorded as they come
    int get_video_window(const char *name, int width, int height, int stream) override;
    void event_pop_up(const char *message, const char *caption, const char *buttonText1,
                      const char *buttonText2, std::function<void()> onAccepted,
                      std::function<void()> onRejected, const char *name) override;

    // The callbacks of the last event_pop_up, kept so a test can press a button.
    std::function<void()> lastPopUpAccepted;
    std::function<void()> lastPopUpRejected;
    // Runs on the event's own thread once it is recorded, as a user who acts
    // on it at once. Set it before the engine runs.
    std::function<void(const std::string &name)> onRecorded;

protected:
    // Texts as given ("<null>" for null), bytes likewise.
    void onEvent(const std::string &name, const std::vector<EventArg> &args) override;

private:
    void record(std::string name, std::vector<std::string> args);

    mutable std::mutex m_mutex; // guards m_events and the pop-up callbacks
    mutable std::condition_variable m_changed;
    std::vector<RecordedEvent> m_events;
    std::atomic<int> m_videoWindowAnswer{0};
};

} // namespace testsupport
