#include "HeadlessFront.h"

#include "engine/ChannelTable.h"
#include "engine/ListenTCP.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace brevo {

std::mutex Console::s_mutex;
std::condition_variable Console::s_changed;
std::vector<std::string> Console::s_lines;
std::map<std::string, std::size_t> Console::s_taken;

void Console::line(const std::string &text)
{
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
        s_lines.push_back(text);
    }
    s_changed.notify_all();
}

bool Console::waitFor(const std::string &text, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(s_mutex);
    std::size_t &taken = s_taken[text];
    const bool found = s_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        std::size_t n = 0;
        for (const auto &l : s_lines)
            n += l.find(text) != std::string::npos;
        return n > taken;
    });
    if (found)
        ++taken;
    return found;
}

std::string quoted(const char *text)
{
    if (!text)
        return "<null>";
    std::string out = "\"";
    for (const char *p = text; *p; ++p) {
        if (*p == '\n')
            out += "\\n";
        else if (*p == '"' || *p == '\\')
            out += std::string("\\") + *p;
        else
            out += *p;
    }
    return out + "\"";
}

namespace {

std::string num(long long v)
{
    return std::to_string(v);
}

std::string flag(bool v)
{
    return v ? "true" : "false";
}

void printEvent(const std::string &name, std::initializer_list<std::string> args = {})
{
    std::string text = "event " + name;
    for (const auto &a : args)
        text += " " + a;
    Console::line(text);
}

} // namespace

HeadlessFront::HeadlessFront(const char *ownName) : Ckorvan(ownName) {}

HeadlessFront::~HeadlessFront() = default;

void HeadlessFront::setAnswer(Answer answer, int refuseReason)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answer = answer;
    m_refuseReason = refuseReason;
}

ListenTCP *HeadlessFront::session() const
{
    return dynamic_cast<ListenTCP *>(m_pListenSession);
}

void HeadlessFront::later(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

// ---- the user's operations ---------------------------------------------------

void HeadlessFront::placeCall(const std::string &name)
{
    ListenTCP *s = session();
    if (!s)
        return;
    char address1[256] = {}, address2[256] = {};
    uint16_t port1 = 0, port2 = 0;
    s->translate2ip(name.c_str(), address1, &port1, address2, &port2);
    if (port1 == 0)
        return; // the session has reported the failed look-up
    m_calls.emplace_back(new CallTCP(port1, ownName(), this));
    Console::line("calling " + quoted(name.c_str()));
    m_calls.back()->call(address1, name.c_str());
}

void HeadlessFront::placeSipCall(const std::string &address, const std::string &name)
{
    m_calls.emplace_back(new CallTCP(CallTCP::kSipPort, ownName(), this));
    Console::line("calling " + quoted(address.c_str()));
    m_calls.back()->call_sip(address.c_str(), name.c_str());
}

void HeadlessFront::accept()
{
    ListenTCP *s = session();
    bool sip;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sip = m_sipOffered;
    }
    if (s && sip)
        s->AcceptSipCall();
    else if (s)
        s->AcceptCall();
}

void HeadlessFront::refuse(int reason)
{
    ListenTCP *s = session();
    bool sip;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sip = m_sipOffered;
    }
    if (s && sip)
        s->RejectSipCall();
    else if (s)
        s->RejectCall(reason);
}

void HeadlessFront::cancel()
{
    if (ListenTCP *s = session())
        s->RejectCall(REJECT_REASON_CALL_CANCELED);
    if (!m_calls.empty())
        m_calls.pop_back();
}

void HeadlessFront::chat(const std::string &text)
{
    send_chat_message(nullptr, text.c_str());
}

void HeadlessFront::printMembers()
{
    std::vector<std::string> names;
    for (int slot = 1; slot < kMaxChannels; ++slot)
        if (crc_of_num(slot) != 0)
            names.push_back(cname_copy_of_num(slot));
    std::sort(names.begin(), names.end());
    std::string text = "members " + num(long(names.size()));
    for (const auto &n : names)
        text += " " + quoted(n.c_str());
    Console::line(text);
}

void HeadlessFront::offered(bool sip, const std::string &line)
{
    Answer answer;
    int reason;
    {
        // Noted before the line is printed: an "accept" read from it must
        // find the kind of call it answers.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sipOffered = sip;
        answer = m_answer;
        reason = m_refuseReason;
    }
    Console::line(line);
    if (answer == Answer::Accept)
        later([this] { accept(); });
    else if (answer == Answer::Refuse)
        later([this, reason] { refuse(reason); });
}

// ---- engine events -------------------------------------------------------------

void HeadlessFront::get_invitation_acception(const char *callerName)
{
    offered(false, "event get_invitation_acception " + quoted(callerName));
}

void HeadlessFront::get_sip_invitation_acception(const char *sipAddress)
{
    offered(true, "event get_sip_invitation_acception " + quoted(sipAddress));
}

void HeadlessFront::event_new_participant(const char *name, int kind, int slot, bool isNew)
{
    printEvent("event_new_participant", {quoted(name), num(kind), num(slot), flag(isNew)});
}

void HeadlessFront::event_new_sip_participant(const char *sipAddress, int slot)
{
    printEvent("event_new_sip_participant", {quoted(sipAddress), num(slot)});
}

void HeadlessFront::event_call_failed(const char *name, int reason, const char *message)
{
    printEvent("event_call_failed", {quoted(name), num(reason), quoted(message)});
}

void HeadlessFront::event_leave_conference(const char *name, int slot)
{
    printEvent("event_leave_conference", {quoted(name), num(slot)});
}

void HeadlessFront::event_hangup()
{
    printEvent("event_hangup");
}

int HeadlessFront::get_video_window(const char *name, int width, int height, int stream)
{
    printEvent("get_video_window", {quoted(name), num(width), num(height), num(stream)});
    return 0;
}

void HeadlessFront::event_close_video_window(const char *name, int stream)
{
    printEvent("event_close_video_window", {quoted(name), num(stream)});
}

void HeadlessFront::event_file_start(int slot, const char *fileName, int size)
{
    printEvent("event_file_start", {num(slot), quoted(fileName), num(size)});
}

void HeadlessFront::event_file(int slot, const unsigned char *, int length)
{
    printEvent("event_file", {num(slot), num(length)});
}

void HeadlessFront::event_file_stop(int slot)
{
    printEvent("event_file_stop", {num(slot)});
}

void HeadlessFront::event_new_datagram(int slot, const unsigned char *data, int flagValue)
{
    printEvent("event_new_datagram", {num(slot), quoted(reinterpret_cast<const char *>(data)), num(flagValue)});
}

void HeadlessFront::event_new_chat_message(const char *from, const char *to, const char *message,
                                           bool isPrivate)
{
    printEvent("event_new_chat_message", {quoted(from), quoted(to), quoted(message), flag(isPrivate)});
}

void HeadlessFront::event_server_connection(int id)
{
    printEvent("event_server_connection", {num(id)});
}

void HeadlessFront::event_refreshAppShare()
{
    printEvent("event_refreshAppShare");
}

void HeadlessFront::event_recvAppShare(bool receiving)
{
    printEvent("event_recvAppShare", {flag(receiving)});
}

void HeadlessFront::event_ctrlAppShare(bool granted)
{
    printEvent("event_ctrlAppShare", {flag(granted)});
}

void HeadlessFront::event_handraise(const char *name, int state)
{
    printEvent("event_handraise", {quoted(name), num(state)});
}

void HeadlessFront::event_AV(int order)
{
    printEvent("event_AV", {num(order)});
}

void HeadlessFront::event_moderator(const char *name, int value)
{
    printEvent("event_moderator", {quoted(name), num(value)});
}

void HeadlessFront::event_record(const char *name, int on)
{
    printEvent("event_record", {quoted(name), num(on)});
}

void HeadlessFront::event_voice_activity(int slot, bool speaking)
{
    printEvent("event_voice_activity", {num(slot), flag(speaking)});
}

void HeadlessFront::event_videofile_ended()
{
    printEvent("event_videofile_ended");
}

void HeadlessFront::event_conn_quality(int slot, int quality)
{
    printEvent("event_conn_quality", {num(slot), num(quality)});
}

void HeadlessFront::event_notification(const char *message, const char *title)
{
    printEvent("event_notification", {quoted(message), quoted(title)});
}

void HeadlessFront::event_pop_up(const char *message, const char *caption, const char *buttonText1,
                                 const char *buttonText2, std::function<void()>, std::function<void()>,
                                 const char *name)
{
    printEvent("event_pop_up", {quoted(message), quoted(caption), quoted(buttonText1), quoted(buttonText2), quoted(name)});
}

void HeadlessFront::event_kill_pop_up(const char *name)
{
    printEvent("event_kill_pop_up", {quoted(name)});
}

void HeadlessFront::event_lock(bool locked)
{
    printEvent("event_lock", {flag(locked)});
}

void HeadlessFront::event_contact_list_update()
{
    printEvent("event_contact_list_update");
}

void HeadlessFront::event_contact_status_changed(const char *name, bool online, bool inConference, bool locked,
                                                 bool idle)
{
    printEvent("event_contact_status_changed", {quoted(name), flag(online), flag(inConference), flag(locked), flag(idle)});
}

void HeadlessFront::event_database_update()
{
    printEvent("event_database_update");
}

void HeadlessFront::event_callto(const char *target)
{
    printEvent("event_callto", {quoted(target)});
}

void HeadlessFront::event_oldIntelCodec(int a, int b)
{
    printEvent("event_oldIntelCodec", {num(a), num(b)});
}

} // namespace brevo
