#include "EventTextFront.h"

namespace testsupport {

EventArg EventTextFront::text(const char *s)
{
    return s ? EventArg{EventArg::Text, s} : EventArg{EventArg::Text, {}, true};
}

EventArg EventTextFront::number(long long v)
{
    return {EventArg::Number, std::to_string(v)};
}

EventArg EventTextFront::flag(bool v)
{
    return {EventArg::Flag, v ? "true" : "false"};
}

EventArg EventTextFront::bytes(const unsigned char *d, int length)
{
    if (!d)
        return {EventArg::Bytes, {}, true};
    return {EventArg::Bytes,
            length > 0 ? std::string(reinterpret_cast<const char *>(d), std::size_t(length)) : std::string()};
}

void EventTextFront::get_invitation_acception(const char *c)
{
    onEvent("get_invitation_acception", {text(c)});
}
void EventTextFront::get_sip_invitation_acception(const char *a)
{
    onEvent("get_sip_invitation_acception", {text(a)});
}
void EventTextFront::event_new_participant(const char *name, int kind, int slot, bool isNew)
{
    onEvent("event_new_participant", {text(name), number(kind), number(slot), flag(isNew)});
}
void EventTextFront::event_new_sip_participant(const char *a, int slot)
{
    onEvent("event_new_sip_participant", {text(a), number(slot)});
}
void EventTextFront::event_call_failed(const char *name, int reason, const char *message)
{
    onEvent("event_call_failed", {text(name), number(reason), text(message)});
}
void EventTextFront::event_leave_conference(const char *name, int slot)
{
    onEvent("event_leave_conference", {text(name), number(slot)});
}
void EventTextFront::event_hangup() { onEvent("event_hangup", {}); }
int EventTextFront::get_video_window(const char *name, int w, int h, int stream)
{
    onEvent("get_video_window", {text(name), number(w), number(h), number(stream)});
    return 0;
}
void EventTextFront::event_close_video_window(const char *name, int stream)
{
    onEvent("event_close_video_window", {text(name), number(stream)});
}
void EventTextFront::event_file_start(int slot, const char *f, int size)
{
    onEvent("event_file_start", {number(slot), text(f), number(size)});
}
void EventTextFront::event_file(int slot, const unsigned char *d, int len)
{
    onEvent("event_file", {number(slot), bytes(d, len), number(len)});
}
void EventTextFront::event_file_stop(int slot) { onEvent("event_file_stop", {number(slot)}); }
// The engine hands datagrams on as NUL-terminated text.
void EventTextFront::event_new_datagram(int slot, const unsigned char *d, int f)
{
    onEvent("event_new_datagram", {number(slot), text(reinterpret_cast<const char *>(d)), number(f)});
}
void EventTextFront::event_new_chat_message(const char *from, const char *to, const char *m, bool p)
{
    onEvent("event_new_chat_message", {text(from), text(to), text(m), flag(p)});
}
void EventTextFront::event_server_connection(int id) { onEvent("event_server_connection", {number(id)}); }
void EventTextFront::event_refreshAppShare() { onEvent("event_refreshAppShare", {}); }
void EventTextFront::event_recvAppShare(bool r) { onEvent("event_recvAppShare", {flag(r)}); }
void EventTextFront::event_ctrlAppShare(bool g) { onEvent("event_ctrlAppShare", {flag(g)}); }
void EventTextFront::event_handraise(const char *name, int s) { onEvent("event_handraise", {text(name), number(s)}); }
void EventTextFront::event_AV(int order) { onEvent("event_AV", {number(order)}); }
void EventTextFront::event_moderator(const char *name, int v) { onEvent("event_moderator", {text(name), number(v)}); }
void EventTextFront::event_record(const char *name, int on) { onEvent("event_record", {text(name), number(on)}); }
void EventTextFront::event_voice_activity(int slot, bool s)
{
    onEvent("event_voice_activity", {number(slot), flag(s)});
}
void EventTextFront::event_videofile_ended() { onEvent("event_videofile_ended", {}); }
void EventTextFront::event_conn_quality(int slot, int q) { onEvent("event_conn_quality", {number(slot), number(q)}); }
void EventTextFront::event_notification(const char *m, const char *title)
{
    onEvent("event_notification", {text(m), text(title)});
}
void EventTextFront::event_pop_up(const char *m, const char *c, const char *b1, const char *b2,
                                  std::function<void()>, std::function<void()>, const char *name)
{
    onEvent("event_pop_up", {text(m), text(c), text(b1), text(b2), text(name)});
}
void EventTextFront::event_kill_pop_up(const char *name) { onEvent("event_kill_pop_up", {text(name)}); }
void EventTextFront::event_lock(bool l) { onEvent("event_lock", {flag(l)}); }
void EventTextFront::event_contact_list_update() { onEvent("event_contact_list_update", {}); }
void EventTextFront::event_contact_status_changed(const char *name, bool online, bool inConf, bool locked,
                                                  bool idle)
{
    onEvent("event_contact_status_changed", {text(name), flag(online), flag(inConf), flag(locked), flag(idle)});
}
void EventTextFront::event_database_update() { onEvent("event_database_update", {}); }
void EventTextFront::event_callto(const char *target) { onEvent("event_callto", {text(target)}); }
void EventTextFront::event_oldIntelCodec(int a, int b) { onEvent("event_oldIntelCodec", {number(a), number(b)}); }

} // namespace testsupport
