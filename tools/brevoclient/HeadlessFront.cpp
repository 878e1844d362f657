/*
 * Turns engine events into printed lines and the user's commands into calls on the server session.
 * An event reaches onEvent(), which builds its text and hands it to Console; there it is printed,
 * stored and matched against waiting scripts. Offers take a detour through offered(), which notes
 * the kind of call, prints, then queues the answer for the GUI thread. Two separate locks are
 * used: one for the console's lines, one for the answer policy.
 */
#include "HeadlessFront.h"

#include "engine/ChannelTable.h"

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
        // One a received file piece: not kept, so long runs do not grow by them.
        if (text.rfind("event event_file ", 0) != 0)
            s_lines.push_back(text);
    }
    // All waiters are woken, since each may be waiting for a different text and has to recount for
    // itself.
    s_changed.notify_all();
}

void Console::print(const std::string &text)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

bool Console::waitFor(const std::string &text, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(s_mutex);
    // The reference stays valid while the wait releases the lock, because std::map does not move
    // its entries when others are inserted.
    std::size_t &taken = s_taken[text];
    const bool found = s_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        std::size_t n = 0;
        // Counts lines, not occurrences, from the very first kept line, so a line printed before
        // the wait began also satisfies it. With two matching lines printed, the first two waits
        // for that text return at once and the third blocks until a third line. Each text has its
        // own count, so one line can serve waits for different texts.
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
    // Left without quotes, so that a null differs from a text that reads <null>.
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

void HeadlessFront::onEvent(const std::string &name, const std::vector<testsupport::EventArg> &args)
{
    std::string text = "event " + name;
    for (const auto &a : args) {
        if (a.kind == testsupport::EventArg::Bytes)
            continue;
        text += " " + (a.kind == testsupport::EventArg::Text ? quoted(a.isNull ? nullptr : a.value.c_str()) : a.value);
    }
    Console::line(text);
}

HeadlessFront::HeadlessFront(const char *ownName) : EventTextFront(ownName) {}

HeadlessFront::~HeadlessFront() = default;

void HeadlessFront::setAnswer(Answer answer, int refuseReason)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answer = answer;
    m_refuseReason = refuseReason;
}

IServerSession *HeadlessFront::session() const
{
    return m_pListenSession;
}

void HeadlessFront::later(std::function<void()> work)
{
    // Queued even when the caller is already on the GUI thread, so the work never runs inside the
    // event that asked for it.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

// ---- the user's operations ---------------------------------------------------

void HeadlessFront::placeCall(const std::string &name)
{
    IServerSession *s = session();
    if (!s)
        return;
    char address1[256] = {}, address2[256] = {};
    uint16_t port1 = 0, port2 = 0;
    s->translate2ip(name.c_str(), address1, &port1, address2, &port2);
    if (port1 == 0)
        return; // the session has reported the failed look-up
    // Stored before call() runs, so the list already owns the object while the call is being set
    // up; the "calling" line likewise precedes whatever the call prints.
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
    IServerSession *s = session();
    bool sip;
    {
        // The flag is copied and the lock released before the session is called: m_mutex is not
        // recursive, and an offer raised from within that call would need it in offered(). The
        // flag keeps the kind of the latest offer.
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
    IServerSession *s = session();
    bool sip;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sip = m_sipOffered;
    }
    // The reason reaches only the ordinary call; the SIP refusal takes none.
    if (s && sip)
        s->RejectSipCall();
    else if (s)
        s->RejectCall(reason);
}

void HeadlessFront::cancel()
{
    // The session is told first, then the latest outgoing call is deleted, which ends its direct
    // link.
    if (IServerSession *s = session())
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
    // Slot 0 is left out, and a checksum of 0 marks a slot without a member. Sorting by name makes
    // the line independent of slot order, as in: members 2 "Ann" "Bob".
    for (int slot = 1; slot < kMaxChannels; ++slot)
        if (crc_of_num(slot) != 0)
            names.push_back(cname_copy_of_num(slot));
    std::sort(names.begin(), names.end());
    std::string text = "members " + std::to_string(names.size());
    for (const auto &n : names)
        text += " " + quoted(n.c_str());
    Console::line(text);
}

void HeadlessFront::offered(bool sip, const std::function<void()> &print)
{
    Answer answer;
    int reason;
    {
        // Noted before the line is printed: an "accept" read from it must
        // find the kind of call it answers.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sipOffered = sip;
        // The policy is copied together with the flag, so a change made in reaction to the printed
        // line applies from the next offer on.
        answer = m_answer;
        reason = m_refuseReason;
    }
    print();
    if (answer == Answer::Accept)
        later([this] { accept(); });
    else if (answer == Answer::Refuse)
        later([this, reason] { refuse(reason); });
}

// ---- engine events -------------------------------------------------------------

void HeadlessFront::get_invitation_acception(const char *callerName)
{
    offered(false, [&] { EventTextFront::get_invitation_acception(callerName); });
}

void HeadlessFront::get_sip_invitation_acception(const char *sipAddress)
{
    offered(true, [&] { EventTextFront::get_sip_invitation_acception(sipAddress); });
}

} // namespace brevo
