#pragma once
// A front for tests: records every engine event (name and arguments as text)
// and answers the front services from settable values. Thread-safe: events
// arrive from any thread.

#include "engine/Ckorvan.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

struct RecordedEvent {
    std::string name;
    std::vector<std::string> args; // texts as given ("<null>" for null), numbers in decimal
};

class RecordingFront : public Ckorvan, public IFront
{
public:
    explicit RecordingFront(const char *ownName = "Test/test@example.org") : Ckorvan(ownName) {}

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

    // ---- engine events
    void get_invitation_acception(const char *callerName) override;
    void get_sip_invitation_acception(const char *sipAddress) override;
    void event_new_participant(const char *name, int kind, int slot, bool isNew) override;
    void event_new_sip_participant(const char *sipAddress, int slot) override;
    void event_call_failed(const char *name, int reason, const char *message) override;
    void event_leave_conference(const char *name, int slot) override;
    void event_hangup() override;
    int get_video_window(const char *name, int width, int height, int stream) override;
    void event_close_video_window(const char *name, int stream) override;
    void event_file_start(int slot, const char *fileName, int size) override;
    void event_file(int slot, const unsigned char *data, int length) override;
    void event_file_stop(int slot) override;
    void event_new_datagram(int slot, const unsigned char *data, int flag) override;
    void event_new_chat_message(const char *from, const char *to, const char *message,
                                bool isPrivate) override;
    void event_server_connection(int id) override;
    void event_refreshAppShare() override;
    void event_recvAppShare(bool receiving) override;
    void event_ctrlAppShare(bool granted) override;
    void event_handraise(const char *name, int state) override;
    void event_AV(int order) override;
    void event_moderator(const char *name, int value) override;
    void event_record(const char *name, int on) override;
    void event_voice_activity(int slot, bool speaking) override;
    void event_videofile_ended() override;
    void event_conn_quality(int slot, int quality) override;
    void event_notification(const char *message, const char *title) override;
    void event_pop_up(const char *message, const char *caption, const char *buttonText1,
                      const char *buttonText2, std::function<void()> onAccepted,
                      std::function<void()> onRejected, const char *name) override;
    void event_kill_pop_up(const char *name) override;
    void event_lock(bool locked) override;
    void event_contact_list_update() override;
    void event_contact_status_changed(const char *name, bool online, bool inConference, bool locked,
                                      bool idle) override;
    void event_database_update() override;
    void event_callto(const char *target) override;
    void event_oldIntelCodec(int a, int b) override;

    // The callbacks of the last event_pop_up, kept so a test can press a button.
    std::function<void()> lastPopUpAccepted;
    std::function<void()> lastPopUpRejected;

private:
    void record(std::string name, std::vector<std::string> args);

    mutable std::mutex m_mutex; // guards m_events and the pop-up callbacks
    mutable std::condition_variable m_changed;
    std::vector<RecordedEvent> m_events;
    std::atomic<int> m_videoWindowAnswer{0};
};

} // namespace testsupport
