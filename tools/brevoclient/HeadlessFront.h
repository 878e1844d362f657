#pragma once
// The headless client's front: prints every engine event as one line
// ("event NAME ARG..."; texts in double quotes, newlines as \n) and answers
// invitations by its policy or by command. Events arrive on any thread; the
// answers run on the GUI thread.

#include "engine/CallTCP.h"
#include "engine/Ckorvan.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ListenTCP;

namespace brevo {

// The client's standard output: whole lines, from any thread, kept so that
// scripts can wait for them.
class Console
{
public:
    static void line(const std::string &text);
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

class HeadlessFront : public Ckorvan, public IFront
{
public:
    enum class Answer { Ask, Accept, Refuse };

    explicit HeadlessFront(const char *ownName);
    ~HeadlessFront() override;

    void setAnswer(Answer answer, int refuseReason = REJECT_REASON_CALL_REJECTED);
    ListenTCP *session() const;

    // ---- the user's operations (GUI thread)
    void placeCall(const std::string &name);
    void placeSipCall(const std::string &address, const std::string &name);
    void accept();
    void refuse(int reason);
    void cancel();
    void chat(const std::string &text);
    void printMembers();

    // ---- front services
    bool isShare() const override { return false; }
    bool isSip() const override { return false; }
    void setAudioInfo(QString) override {}
    void tickVideoplayTime() override {}
    void StatistikUpdate(int, float) override {}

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

private:
    // Runs `work` on the GUI thread, after the current event returns.
    void later(std::function<void()> work);
    void offered(bool sip, const std::string &line);

    std::mutex m_mutex; // guards the answer policy and m_sipOffered
    Answer m_answer = Answer::Ask;
    int m_refuseReason = REJECT_REASON_CALL_REJECTED;
    bool m_sipOffered = false;
    // Outgoing calls, the latest last; GUI thread only. Deleting one ends the
    // direct call link, so only a withdrawn call is deleted before the end.
    std::vector<std::unique_ptr<CallTCP>> m_calls;
};

} // namespace brevo
