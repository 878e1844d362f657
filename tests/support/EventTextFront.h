#pragma once
// An engine front that turns every engine event into its name and arguments
// as text and hands them to one handler, on the thread that raised the event.
// The recording test front and the headless client's printing front derive
// from it and override only the events they answer in their own way.

#include "engine/Ckorvan.h"

#include <string>
#include <vector>

namespace testsupport {

// One argument of an event. Numbers in decimal, flags "true"/"false"; a text
// as given (`isNull` for a null one); bytes as they came (file data).
struct EventArg {
    enum Kind { Text, Number, Flag, Bytes };
    Kind kind;
    std::string value;
    bool isNull = false;
};

class EventTextFront : public Ckorvan, public IFront
{
public:
    explicit EventTextFront(const char *ownName) : Ckorvan(ownName) {}

    static EventArg text(const char *s);
    static EventArg number(long long v);
    static EventArg flag(bool v);
    static EventArg bytes(const unsigned char *d, int length);

    // ---- front services: no sharing, no SIP call, reports ignored
    bool isShare() const override { return false; }
    bool isSip() const override { return false; }
    void setAudioInfo(QString) override {}
    void tickVideoplayTime() override {}
    void StatistikUpdate(int, float) override {}

    // ---- engine events; get_video_window answers 0, pop-up answers are dropped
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

protected:
    virtual void onEvent(const std::string &name, const std::vector<EventArg> &args) = 0;
};

} // namespace testsupport
