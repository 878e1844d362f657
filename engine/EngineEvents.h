#pragma once
// The engine's events in slot order, one line each. The engine base declares
// its virtual operations from this list, and the fronts (the conference
// front's relays to the GUI thread, the test fronts' text form) define theirs
// from it, so adding an event means adding its line here, its raiser and the
// front's handler.
//
// ENGINE_EVENT(kind, name, (parameters), (arguments)), where kind says what
// a front must do beyond relaying the arguments as they are:
//   Event     nothing; the base declares it abstract
//   Default   nothing; the base gives it an empty body
//   Bytes     carries raw bytes, which each front converts itself
//   PopUp     carries the pop-up's answers as two functions
//   Query     answered at once on the raising thread; returns int
// Texts are NUL-terminated and, like bytes, valid only during the call. All
// but get_video_window must return at once and do their work on the GUI
// thread. event_new_sip_participant and event_leave_conference are raised
// while the engine mutex is held and must not call back into it; the slot of
// event_leave_conference is -1 for a caller who was never accepted.
// get_video_window runs on the decoder session's thread and answers 1 + the
// video item's index, 0 when none is free.

#define BREVONIX_ENGINE_EVENTS(ENGINE_EVENT)                                                              \
    ENGINE_EVENT(Event, get_invitation_acception, (const char *callerName), (callerName))                 \
    ENGINE_EVENT(Event, get_sip_invitation_acception, (const char *sipAddress), (sipAddress))             \
    ENGINE_EVENT(Event, event_new_participant, (const char *name, int kind, int slot, bool isNew),        \
                 (name, kind, slot, isNew))                                                               \
    ENGINE_EVENT(Event, event_new_sip_participant, (const char *sipAddress, int slot), (sipAddress, slot)) \
    ENGINE_EVENT(Event, event_call_failed, (const char *name, int reason, const char *message),           \
                 (name, reason, message))                                                                 \
    ENGINE_EVENT(Event, event_leave_conference, (const char *name, int slot), (name, slot))               \
    ENGINE_EVENT(Event, event_hangup, (), ())                                                             \
    ENGINE_EVENT(Query, get_video_window, (const char *name, int width, int height, int stream),          \
                 (name, width, height, stream))                                                           \
    ENGINE_EVENT(Event, event_close_video_window, (const char *name, int stream), (name, stream))         \
    ENGINE_EVENT(Event, event_file_start, (int slot, const char *fileName, int size), (slot, fileName, size)) \
    ENGINE_EVENT(Bytes, event_file, (int slot, const unsigned char *data, int length), (slot, data, length)) \
    ENGINE_EVENT(Event, event_file_stop, (int slot), (slot))                                              \
    ENGINE_EVENT(Bytes, event_new_datagram, (int slot, const unsigned char *data, int flag),              \
                 (slot, data, flag))                                                                      \
    ENGINE_EVENT(Event, event_new_chat_message,                                                           \
                 (const char *from, const char *to, const char *message, bool isPrivate),                 \
                 (from, to, message, isPrivate))                                                          \
    ENGINE_EVENT(Default, event_server_connection, (int id), (id))                                        \
    ENGINE_EVENT(Default, event_refreshAppShare, (), ())                                                  \
    ENGINE_EVENT(Default, event_recvAppShare, (bool receiving), (receiving))                              \
    ENGINE_EVENT(Default, event_ctrlAppShare, (bool granted), (granted))                                  \
    ENGINE_EVENT(Event, event_handraise, (const char *name, int state), (name, state))                    \
    ENGINE_EVENT(Event, event_AV, (int order), (order))                                                   \
    ENGINE_EVENT(Event, event_moderator, (const char *name, int value), (name, value))                    \
    ENGINE_EVENT(Event, event_record, (const char *name, int on), (name, on))                             \
    ENGINE_EVENT(Event, event_voice_activity, (int slot, bool speaking), (slot, speaking))                \
    ENGINE_EVENT(Event, event_videofile_ended, (), ())                                                    \
    ENGINE_EVENT(Event, event_conn_quality, (int slot, int quality), (slot, quality))                     \
    ENGINE_EVENT(Event, event_notification, (const char *message, const char *title), (message, title))  \
    ENGINE_EVENT(PopUp, event_pop_up,                                                                     \
                 (const char *message, const char *caption, const char *buttonText1,                      \
                  const char *buttonText2, std::function<void()> onAccepted,                              \
                  std::function<void()> onRejected, const char *name),                                    \
                 (message, caption, buttonText1, buttonText2, onAccepted, onRejected, name))              \
    ENGINE_EVENT(Event, event_kill_pop_up, (const char *name), (name))                                    \
    ENGINE_EVENT(Event, event_lock, (bool locked), (locked))                                              \
    ENGINE_EVENT(Event, event_contact_list_update, (), ())                                                \
    ENGINE_EVENT(Event, event_contact_status_changed,                                                     \
                 (const char *name, bool online, bool inConference, bool locked, bool idle),              \
                 (name, online, inConference, locked, idle))                                              \
    ENGINE_EVENT(Event, event_database_update, (), ())                                                    \
    ENGINE_EVENT(Event, event_callto, (const char *target), (target))                                     \
    ENGINE_EVENT(Event, event_oldIntelCodec, (int versionMajor, int versionMinor), (versionMajor, versionMinor))

// What an event returns, by its kind.
#define BREVONIX_ENGINE_EVENT_RESULT_Event void
#define BREVONIX_ENGINE_EVENT_RESULT_Default void
#define BREVONIX_ENGINE_EVENT_RESULT_Bytes void
#define BREVONIX_ENGINE_EVENT_RESULT_PopUp void
#define BREVONIX_ENGINE_EVENT_RESULT_Query int
#define BREVONIX_ENGINE_EVENT_OVERRIDE(kind, name, params, args) \
    BREVONIX_ENGINE_EVENT_RESULT_##kind name params override;
// Declares every event as an override, in a class that implements them all.
#define BREVONIX_ENGINE_EVENT_OVERRIDES BREVONIX_ENGINE_EVENTS(BREVONIX_ENGINE_EVENT_OVERRIDE)
