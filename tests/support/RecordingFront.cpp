#include "RecordingFront.h"

#include <chrono>

namespace testsupport {
namespace {
std::string t(const char *s)
{
    return s ? std::string(s) : std::string("<null>");
}
std::string n(long long v)
{
    return std::to_string(v);
}
std::string b(bool v)
{
    return v ? "true" : "false";
}
std::string bytes(const unsigned char *d, int len)
{
    if (!d)
        return "<null>";
    return len > 0 ? std::string(reinterpret_cast<const char *>(d), std::size_t(len)) : std::string();
}
} // namespace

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
    record("StatistikUpdate", {n(rttMs), std::to_string(loss)});
}

void RecordingFront::get_invitation_acception(const char *c) { record("get_invitation_acception", {t(c)}); }
void RecordingFront::get_sip_invitation_acception(const char *a)
{
    record("get_sip_invitation_acception", {t(a)});
}
void RecordingFront::event_new_participant(const char *name, int kind, int slot, bool isNew)
{
    record("event_new_participant", {t(name), n(kind), n(slot), b(isNew)});
}
void RecordingFront::event_new_sip_participant(const char *a, int slot)
{
    record("event_new_sip_participant", {t(a), n(slot)});
}
void RecordingFront::event_call_failed(const char *name, int reason, const char *message)
{
    record("event_call_failed", {t(name), n(reason), t(message)});
}
void RecordingFront::event_leave_conference(const char *name, int slot)
{
    record("event_leave_conference", {t(name), n(slot)});
}
void RecordingFront::event_hangup() { record("event_hangup", {}); }
int RecordingFront::get_video_window(const char *name, int w, int h, int stream)
{
    record("get_video_window", {t(name), n(w), n(h), n(stream)});
    return m_videoWindowAnswer.load();
}
void RecordingFront::event_close_video_window(const char *name, int stream)
{
    record("event_close_video_window", {t(name), n(stream)});
}
void RecordingFront::event_file_start(int slot, const char *f, int size)
{
    record("event_file_start", {n(slot), t(f), n(size)});
}
void RecordingFront::event_file(int slot, const unsigned char *d, int len)
{
    record("event_file", {n(slot), bytes(d, len), n(len)});
}
void RecordingFront::event_file_stop(int slot) { record("event_file_stop", {n(slot)}); }
void RecordingFront::event_new_datagram(int slot, const unsigned char *d, int flag)
{
    record("event_new_datagram", {n(slot), d ? "<data>" : "<null>", n(flag)});
}
void RecordingFront::event_new_chat_message(const char *from, const char *to, const char *m, bool p)
{
    record("event_new_chat_message", {t(from), t(to), t(m), b(p)});
}
void RecordingFront::event_server_connection(int id) { record("event_server_connection", {n(id)}); }
void RecordingFront::event_refreshAppShare() { record("event_refreshAppShare", {}); }
void RecordingFront::event_recvAppShare(bool r) { record("event_recvAppShare", {b(r)}); }
void RecordingFront::event_ctrlAppShare(bool g) { record("event_ctrlAppShare", {b(g)}); }
void RecordingFront::event_handraise(const char *name, int s) { record("event_handraise", {t(name), n(s)}); }
void RecordingFront::event_AV(int order) { record("event_AV", {n(order)}); }
void RecordingFront::event_moderator(const char *name, int v) { record("event_moderator", {t(name), n(v)}); }
void RecordingFront::event_record(const char *name, int on) { record("event_record", {t(name), n(on)}); }
void RecordingFront::event_voice_activity(int slot, bool s) { record("event_voice_activity", {n(slot), b(s)}); }
void RecordingFront::event_videofile_ended() { record("event_videofile_ended", {}); }
void RecordingFront::event_conn_quality(int slot, int q) { record("event_conn_quality", {n(slot), n(q)}); }
void RecordingFront::event_notification(const char *m, const char *title)
{
    record("event_notification", {t(m), t(title)});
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
    record("event_pop_up", {t(m), t(c), t(b1), t(b2), t(name)});
}
void RecordingFront::event_kill_pop_up(const char *name) { record("event_kill_pop_up", {t(name)}); }
void RecordingFront::event_lock(bool l) { record("event_lock", {b(l)}); }
void RecordingFront::event_contact_list_update() { record("event_contact_list_update", {}); }
void RecordingFront::event_contact_status_changed(const char *name, bool online, bool inConf, bool locked,
                                                  bool idle)
{
    record("event_contact_status_changed", {t(name), b(online), b(inConf), b(locked), b(idle)});
}
void RecordingFront::event_database_update() { record("event_database_update", {}); }
void RecordingFront::event_callto(const char *target) { record("event_callto", {t(target)}); }
void RecordingFront::event_oldIntelCodec(int a, int b2) { record("event_oldIntelCodec", {n(a), n(b2)}); }

} // namespace testsupport
