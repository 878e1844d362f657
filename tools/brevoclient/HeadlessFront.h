#pragma once
// The headless client's front: prints every engine event as one line
// ("event NAME ARG..."; texts in double quotes, newlines as \n; file data
// left out) and answers invitations by its policy or by command. Events
// arrive on any thread; the answers run on the GUI thread.

#include "engine/CallTCP.h"
#include "tests/support/EventTextFront.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class IServerSession;

namespace brevo {

// The client's standard output: whole lines, from any thread, kept so that
// scripts can wait for them.
class Console
{
public:
    static void line(const std::string &text);
    // Printed like a line but not kept for `wait` (the per-picture lines, so
    // that long runs neither grow nor slow down).
    static void print(const std::string &text);
    // Waits until one more line containing `text` has been printed than
    // earlier waits for the same text have taken; takes it. False on time-out.
    static bool waitFor(const std::string &text, int timeoutMs);

private:
    static std::mutex s_mutex; // guards s_lines and s_taken
    static std::condition_variable s_changed;
    static std::vector<std::string> s_lines;
    static std::map<std::string, std::size_t> s_taken;
};

// A text argument as printed: quoted, with \n, \" and \\ escaped.
std::string quoted(const char *text);

class HeadlessFront : public testsupport::EventTextFront
{
public:
    enum class Answer { Ask, Accept, Refuse };

    explicit HeadlessFront(const char *ownName);
    ~HeadlessFront() override;

    void setAnswer(Answer answer, int refuseReason = REJECT_REASON_CALL_REJECTED);
    IServerSession *session() const;

    // ---- the user's operations (GUI thread)
    void placeCall(const std::string &name);
    void placeSipCall(const std::string &address, const std::string &name);
    void accept();
    void refuse(int reason);
    void cancel();
    void chat(const std::string &text);
    void printMembers();

    // Set while this client shares (GUI thread; read by the engine's threads).
    std::atomic<bool> m_share{false};
    bool isShare() const override { return m_share; }

    // ---- engine events answered here; the others are printed as they come
    void get_invitation_acception(const char *callerName) override;
    void get_sip_invitation_acception(const char *sipAddress) override;

protected:
    void onEvent(const std::string &name, const std::vector<testsupport::EventArg> &args) override;

private:
    // Runs `work` on the GUI thread, after the current event returns.
    void later(std::function<void()> work);
    // Notes the kind of call offered and runs the answer policy around the
    // printed offer.
    void offered(bool sip, const std::function<void()> &print);

    std::mutex m_mutex; // guards the answer policy and m_sipOffered
    Answer m_answer = Answer::Ask;
    int m_refuseReason = REJECT_REASON_CALL_REJECTED;
    bool m_sipOffered = false;
    // Outgoing calls, the latest last; GUI thread only. Deleting one ends the
    // direct call link, so only a withdrawn call is deleted before the end.
    std::vector<std::unique_ptr<CallTCP>> m_calls;
};

} // namespace brevo
