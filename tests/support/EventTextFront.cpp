/*
 * Converts engine events into a name and a list of text arguments for onEvent. Most event methods
 * are generated by expanding the engine's event list, with one macro for each kind of event. A
 * generated method gets a Report for its name and calls it with its arguments, and overload
 * resolution on append picks the conversion for each one. Events that carry raw bytes are written
 * by hand, since a pointer alone does not tell whether it is text or data with a length.
 */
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
    // A zero or negative length gives an empty value that is not null; cast to size_t, a negative
    // one would become huge.
    return {EventArg::Bytes,
            length > 0 ? std::string(reinterpret_cast<const char *>(d), std::size_t(length)) : std::string()};
}

namespace {
// Each argument by its type; the pop-up's answers are not text and are left out.
void append(std::vector<EventArg> &out, const char *s)
{
    out.push_back(EventTextFront::text(s));
}
void append(std::vector<EventArg> &out, int v)
{
    out.push_back(EventTextFront::number(v));
}
void append(std::vector<EventArg> &out, bool v)
{
    out.push_back(EventTextFront::flag(v));
}
void append(std::vector<EventArg> &, const std::function<void()> &) {}
} // namespace

struct EventTextFront::Report {
    EventTextFront *front;
    const char *name;
    template <typename... A> void operator()(const A &...args) const
    {
        // The comma fold runs left to right, so the list keeps the event's order: (3, true)
        // becomes "3", "true".
        std::vector<EventArg> out;
        (append(out, args), ...);
        front->onEvent(name, out);
    }
};

EventTextFront::Report EventTextFront::report(const char *name)
{
    return Report{this, name};
}

// `args` brings its own parentheses, so the body reads as report("name")(a, b): the first call
// makes the Report, the second runs it.
#define TEXT_EVENT_Event(name, params, args) \
    void EventTextFront::name params         \
    {                                        \
        report(#name) args;                  \
    }
#define TEXT_EVENT_Default TEXT_EVENT_Event
#define TEXT_EVENT_PopUp TEXT_EVENT_Event
// Expands to nothing, so an event of this kind needs its own definition below.
#define TEXT_EVENT_Bytes(name, params, args)
#define TEXT_EVENT_Query(name, params, args) \
    int EventTextFront::name params          \
    {                                        \
        report(#name) args;                  \
        return 0;                            \
    }
#define TEXT_EVENT(kind, name, params, args) TEXT_EVENT_##kind(name, params, args)
BREVONIX_ENGINE_EVENTS(TEXT_EVENT)
#undef TEXT_EVENT
#undef TEXT_EVENT_Query
#undef TEXT_EVENT_Bytes
#undef TEXT_EVENT_PopUp
#undef TEXT_EVENT_Default
#undef TEXT_EVENT_Event

void EventTextFront::event_file(int slot, const unsigned char *d, int len)
{
    onEvent("event_file", {number(slot), bytes(d, len), number(len)});
}

// The engine hands datagrams on as NUL-terminated text.
void EventTextFront::event_new_datagram(int slot, const unsigned char *d, int f)
{
    onEvent("event_new_datagram", {number(slot), text(reinterpret_cast<const char *>(d)), number(f)});
}

} // namespace testsupport
