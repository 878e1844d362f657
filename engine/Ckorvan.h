#pragma once
// The engine base. The front (CMyKorvan) derives from it, implements the
// event operations and calls its commands. Process-wide objects the engine
// creates or reads are plain globals declared at the end.

#include "engine/EngineEvents.h"
#include "engine/SharedSlots.h"
#include "engine/services/AudioServices.h"
#include "engine/services/FrontServices.h"
#include "engine/services/RecordingServices.h"
#include "engine/services/ServerSession.h"
#include "engine/services/ShellServices.h"
#include "engine/services/SharingServices.h"
#include "engine/services/VideoServices.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <tuple>

struct ENetPeer;
class CallTCP;

class Ckorvan : public QObject
{
    Q_OBJECT
public:
    // Reason code of failed and refused calls (travels in message 14).
    enum REJECT_REASONS {
        REJECT_REASON_CALL_REJECTED = 0,
        REJECT_REASON_MAX_PARTICIPANTS = 1,
        REJECT_REASON_CALL_IN_PROGRESS = 2,
        REJECT_REASON_CONF_LOCKED = 3,
        REJECT_REASON_CALL_CANCELED = 4,
        REJECT_REASON_NOT_FOUND = 5,
        REJECT_REASON_FAILED = 6,
    };
    Q_ENUM(REJECT_REASONS)

    static constexpr int kOwnNameSize = 2048;

    // Copies the own conference name (null reads as empty); creates the camera
    // front and the audio hub through the service factory. `window` is unused.
    Ckorvan(const char *ownName, void *window = nullptr);
    ~Ckorvan() override;

    // Once, on the GUI thread, after the directory login.
    void init(uint16_t basePort);
    // Deletes both encoder sessions and logs off at the server.
    void deinit();

    // The bit-rate ladder: speech quality, frame rate and video rate from one
    // total rate. A remote limit changes the running encoders but not what a
    // new encoder session starts with.
    void set_totalbitrate(float kbps, bool remoteLimit);
    // A member asks this client to send at most `kbps`.
    void max_bandwidth_request(int kbps, int info, uint32_t requester);
    // Ends a member's limit (its owner left, or hang-up): the configured
    // "Bit Rate" applies again.
    void end_bandwidth_limit();

    const char *ownName() const { return m_ownName; }
    bool isSending(int stream) const;
    void setSending(int stream, bool on);
    float frameRate() const { return m_frameRate.load(); }
    float videoRate() const { return m_videoRate.load(); }
    int bandwidthLimit() const;
    uint32_t limitOwner() const;

    // Audio start-up (GUI thread): selects both devices on the hub, asks the
    // user about a missing one and starts both directions from the event loop
    // once both are settled; the hub's running signals come even when a device
    // is missing.
    void startAudio(const QString &inDevice, const QString &outDevice);
    // Stops both directions; each one that ran reports false.
    void stopAudio();
    // The missing-device pop-up's text.
    static QString missingAudioDeviceMessage(bool input, bool noDevice, const QString &requested);

    // The engine mutex: member changes, hang-up and the encoder sessions. Its
    // holders may take the table and network mutexes inside, never the reverse.
    std::mutex &engineMutex() { return m_engineMutex; }

    // ---- membership, reached by the dispatcher --------------------------
    // The membership code defines them; until then they only clear the call
    // state where the caller relies on that.
    // Adds (or re-announces) a member; `kind` how it came in (msg::EntryKind).
    virtual void member_add(const char *name, int kind);
    virtual void member_remove(const char *name);
    // The own client leaves the conference.
    virtual void hangup();
    // Clears the call state and reports the failed call; hangs up when no
    // member is left.
    virtual void call_failed(const char *name, int reason, const char *text);
    // Adds the SIP participant the gateway reports (message 39).
    virtual void member_add_sip(const char *sipAddress);
    // True when any member slot 1..99 holds an id.
    static bool inConnection();
    // The decoder session of `stream` of member `id` in `slot`: made, with
    // its thread, at the member's first video of that stream. Null when the
    // slot no longer holds `id` (network thread).
    std::shared_ptr<IDecoderSession> videoReceiver(int stream, int slot, uint32_t id);
    // The stream ended (announced, or no video for a while): its session and
    // thread go. Not under the engine mutex (the session's end waits for its
    // thread).
    void retireVideo(int stream, int slot);

    // ---- member-wide status messages
    // Contact status (129) to the ids of `contacts` (null-terminated list,
    // at most 299 are taken), only while a server session exists.
    void send_status_update(const char *const *contacts, bool online, bool inConference, bool locked,
                            bool idle);
    // Remote control granted (23, word 8 = 0) or withdrawn (1) to one member:
    // 0 sent, 2 send failed, 4 unknown member or null name, 5 (granting only)
    // the member has no direct link to this client.
    int EnableControl(const char *name);
    int DisableControl(const char *name);
    int send_handraise(bool raise, bool video);
    // Own state (null name) or a moderator's order to `name`: 0, 2 or 4.
    int send_AV(const char *name, bool on, bool video);
    // Recording state (7) to all; starts or ends the recorder.
    void record(bool on);

    // ---- conference operations (GUI thread) ------------------------------
    // Result codes of the commands that report one.
    enum OperationResult {
        OP_DONE = 0,
        OP_SEND_FAILED = 2,
        OP_NO_SUCH_PARTICIPANT = 4,
        OP_NOT_ALLOWED = 8,
        OP_ENCODER_FAILED = 16,
    };
    // Places a call: a call thread that sends the invitation to `callee`
    // at `address`, or one that asks the server's gateway to call a SIP
    // address. The front owns the object. Null, after the failed call was
    // reported, when the conference has no free participant slot.
    CallTCP *invite_participant(const char *address, uint16_t port, const char *callee);
    CallTCP *invite_sip_participant(const char *sipAddress, const char *name);
    // DTMF key (message 45) to the server for the SIP gateway; keys 0..11
    // also sound locally. Negative keys are refused.
    static void send_dtmf_digit(int code);
    // A SIP member is asked to be dropped by the server; another member is
    // told to leave and its video windows close. 0, 2 or 4.
    int kick_off_participant(const char *name);
    // Files on the file channel, to `receiver` by name or to every member
    // when it is null or empty. 0, or 2 when the message cannot be sent.
    int send_file_start(const char *receiver, const char *fileName, int64_t fileSize);
    int send_file(const char *receiver, const unsigned char *data, int length);
    int send_file_stop(const char *receiver);
    // Chat in pieces of at most 960 bytes, never inside a UTF-8 character;
    // the own copy is raised as a chat event. Always 0.
    int send_chat_message(const char *receiver, const char *text);
    int start_own_audio();
    int stop_own_audio();
    int start_preview_video(int width, int height, const QString &device, int stream);
    int stop_preview_video(int stream);
    int start_sending_video(int stream);
    int stop_sending_video(int stream);

    // ---- event operations, in the order of the front's table -------------
    // Declared from the one list in engine/EngineEvents.h, which says what
    // each one is and how it is raised.
#define CKORVAN_EVENT_Event(name, params, args) virtual void name params = 0;
#define CKORVAN_EVENT_Bytes CKORVAN_EVENT_Event
#define CKORVAN_EVENT_PopUp CKORVAN_EVENT_Event
#define CKORVAN_EVENT_Default(name, params, args) \
    virtual void name params { (void)std::forward_as_tuple args; }
#define CKORVAN_EVENT_Query(name, params, args) virtual int name params = 0;
#define CKORVAN_EVENT(kind, name, params, args) CKORVAN_EVENT_##kind(name, params, args)
    BREVONIX_ENGINE_EVENTS(CKORVAN_EVENT)
#undef CKORVAN_EVENT
#undef CKORVAN_EVENT_Query
#undef CKORVAN_EVENT_Default
#undef CKORVAN_EVENT_PopUp
#undef CKORVAN_EVENT_Bytes
#undef CKORVAN_EVENT_Event

private:
    void audioDeviceMissing(bool input, const QString &requestedName);
    int sendControl(const char *name, uint32_t word8);
    // Creates the slot's audio receiver when it has none (the decoder
    // sessions come with the member's video). Engine mutex held.
    void createReceivers(int slot);
    // hangup(), ending only the calls placed up to `callSerial`: taken before
    // the event after which the user may already call again.
    void hangupCallsUpTo(uint32_t callSerial);

    std::atomic<bool> m_sending[2];
    std::atomic<float> m_frameRate{0.0f};
    char m_ownName[kOwnNameSize];
    std::atomic<float> m_videoRate{0.0f};
    std::mutex m_engineMutex;         // guards member changes, hang-up, encoder sessions
    // Guards making and taking the members' decoder sessions against the
    // slot's member; inside the engine mutex, outside the table mutex.
    std::mutex m_receiverMutex;
    mutable std::mutex m_limitMutex;  // guards the limit and its owner; innermost but the table mutex
    int m_bandwidthLimit = 0;         // kbit/s, 0 = none
    uint32_t m_limitOwner = 0;        // participant id, 0 = none
    IAudioHub *m_audioHub = nullptr;  // the hub this engine made, published in g_audioIO
    IServerSession *m_serverSession = nullptr; // the session init made, published in m_pListenSession
};

// ---- process-wide objects ------------------------------------------------

extern ICameraFront *g_videoIn;                // created by the engine, never deleted
extern IAudioHub *g_audioIO;                   // created and deleted by the engine
extern IServerSession *m_pListenSession;       // created by init, deleted by the destructor
extern SharedRef<IEncoderSession> m_pVideoEncSession[2];
extern MemberSlots<IAudioReceiver> SoundOut;   // by member slot; entry 0 stays empty
extern MemberSlots<IDecoderSession> decoder[2]; // [stream] by member slot; entry 0 empty
extern ENetPeer *link_peer[100];               // direct peer links; under the network mutex
extern std::atomic<float> AS_kbps;             // total send rate in force, kbit/s
extern std::atomic<int> moderator;             // role level from the directory login
extern IFront *m_korvan;                       // the one front
extern ISharing *win;                          // application sharing
extern SharedRef<IRecorder> g_recording;       // the running recorder, if any
extern SharedRef<IVideoFilePlayer> m_avf;      // the file played into the conference, if any
