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

    // ---- engine events, from the engine's list; get_video_window answers 0,
    // pop-up answers are dropped
    BREVONIX_ENGINE_EVENT_OVERRIDES

protected:
    virtual void onEvent(const std::string &name, const std::vector<EventArg> &args) = 0;

private:
    // A callable that hands its arguments to onEvent as text under `name`.
    struct Report;
    Report report(const char *name);
};

} // namespace testsupport
