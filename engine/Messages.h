#pragma once
// Conference message framing: the 12-byte header, the frame size rules, the
// channel numbers and the framing rule of the TCP fallback stream. Pure
// functions, no transport state, so tests and fuzzers use them directly.

#include "avmux_def.h"

#include <cstdint>
#include <cstring>

namespace msg {

constexpr int kHeaderBytes = 12;

// Frame size rules, checked on the plain message length L (header + payload).
constexpr int kRelayFrameLimit = 2032;  // 4 x ids + L + 4 <= 2032
constexpr int kServerFrameLimit = 2028; // L + 4 <= 2028: the relay rule for one id
constexpr int kPeerFrameLimit = 1989;   // L + 4 < 1989
constexpr int kFrameBuffer = 2048;      // the largest frame plus cipher growth

// Receive bounds: plain payload after the header over UDP, enciphered
// payload over the fallback.
constexpr int kMaxUdpPlainPayload = 2996;
constexpr int kMaxFallbackCipherPayload = 2548;

// A round-trip time at or above this makes audio unreliable.
constexpr uint32_t kUnreliableAudioRttMs = 301;

enum Channel : uint8_t {
    kChannelServer = 0,
    kChannelAudio = 1,
    kChannelVideo = 2,
    kChannelFile = 3,
    kChannelControl = 4,
    kChannelCount = 5,
};

enum Type : uint8_t {
    kInvitation = 2,
    kMemberEntry = 3,
    kCallRequest = 4,
    kLockState = 5,
    kConnectionQuality = 6,
    kRecordingState = 7,
    kModeratorNotice = 8,
    kSharingStream = 10,
    kRemoteControl = 11,
    kAcceptance = 13,
    kRefusal = 14,
    kLeave = 15,
    kLogin = 16,
    kRemovalOrder = 17,
    kSpeex = 18,
    kVideoStream1 = 19,
    kVideoClosed = 21,
    kDatagram = 22,
    kSharingState = 23,
    kHand = 24,
    kAudioVideoState = 25,
    kLookUp = 27,
    kLogOff = 28,
    kNatOpening = 29,
    kCallLinkHello = 31,
    kFileStart = 32,
    kFileData = 33,
    kFileEnd = 34,
    kPeerLinkOffer = 35,
    kPeerLinkHello = 36,
    kSipCall = 37,
    kSipFailure = 38,
    kSipMember = 39,
    kVideoLevel0 = 40,
    kG722 = 41,
    kKeyPictureRequest = 42,
    kSipAcceptance = 43,
    kSipRefusal = 44,
    kDtmf = 45,
    kServerRemoval = 46,
    kVideoLevel1 = 47,
    kVideoLevel2 = 48,
    kContactListRefresh = 50,
    kDatabaseRefresh = 51,
    kSipLegRemoval = 52,
    kRateRequest = 54,
    kChat = 128,
    kContactStatus = 129,
    kVideoRtp = 130,
};

// How a member came in: the kind of Ckorvan::member_add and of the new
// member's event. A member entry (message 3) carries the two kinds that
// travel in its word 4; the accepted calls are this client's own.
enum EntryKind : uint32_t {
    kAnnounced = 0,       // a member announces a newcomer (may be the newcomer's own word)
    kCalleeAccepted = 1,  // this client's callee accepted (message 13)
    kCallerAccepted = 2,  // this client accepted the caller
    kListedByPartner = 3, // the partner of this client's call lists its members
};

// ---- the message table --------------------------------------------------
// One row per type: where it may come from, what word 4 holds, which sender
// rule and length rule apply, and which part of the dispatcher handles it.
// The dispatcher applies the row before any handler runs, so a handler sees
// only messages its row lets through.

// Where a message may come from. The conference server relays a frame's
// bytes unchanged and adds no sender of its own: on the server link a relayed
// message and one the server says itself look alike, and anybody logged in at
// the server can send either kind with any word 4. A member with a bound
// direct link sends everything over it, so for that member the link is the
// one origin (the dispatcher drops relayed messages in its name).
enum Origin : uint8_t {
    kFromServer = 1,  // the server's own message, on the server link (or the fallback)
    kFromRelay = 2,   // another client's, relayed on the server link
    kFromDirect = 4,  // over a direct link, from the member the link is bound to
    kFromNewLink = 8, // over a direct link that names no member yet (the hellos)
};

// What word 4 holds.
enum class WordFour : uint8_t {
    Sender,      // the sender's participant id
    SenderOrOwn, // the sender's id, or this client's own id in an order or grant to it
    Other,       // a kind, flags, a value, a reason, a port or the id of somebody else
};

// Rules of the payload, applied to the received length.
enum class Length : uint8_t {
    Free,  // read only as far as it goes; at least minPayload bytes
    Empty, // no payload at all
    Name,  // one name: the length field exact, NUL-terminated, at most 255 bytes
};

// What this client must know of its own before it takes the message (beyond
// origin and word 4). Each is a named rule of SenderRules.h, checked with the
// client's own state; none can tell relayed senders apart where word 4 does
// not name them.
enum class Check : uint8_t {
    None,
    BackedEntry,           // a member entry backed by this client's own call, or announced by a member
    ModeratorNotice,       // from a backed member, soon after a backed member entered (moderators announce then)
    Moderator,             // the sender announced moderator rights
    ModeratorOrder,        // an order to this client: from a moderator (or any member in a small conference)
    SharerStream,          // from a member that shares with this client
    ControlRecord,         // input: to this client's share from the holder, over its link; pointer: from the sharer
    SharingGrant,          // a grant to this client: from a member that shares with it
    PacedKeyPicture,       // at most one per member and spacing; non-members share one spacing
    PacedRate,             // the same, spaced apart from the key-picture requests
    NamedSender,           // a non-member's message names itself: its first string's id is word 4
    PacedContactList,      // at most one per interval, whoever sends them
    PacedDatabase,         // the same, spaced apart from the contact-list refreshes
    OwnInvitationAccepted, // by the callee of this client's own pending invitation
    OwnCallRefused,        // while this client's own call is pending
    SipPending,            // answers this client's own SIP call
};

enum class Handler : uint8_t {
    None,    // sent only, or unknown: dropped on receipt
    Control, // call set-up, membership, status and chat (Dispatch.cpp)
    Media,   // media, files, sharing and requests (MediaDispatch.cpp)
    Link,    // direct links and the NAT opening order (PeerLink.cpp)
    Sip,     // the gateway's SIP messages
    Server,  // the server's replies: login and look-up
};

// When a message leaves on the second channel of its row rather than the first.
enum class Occasion : uint8_t {
    Usual,
    VideoFile, // 10 from the video-file session: receivers take that stream with the video
    HangUp,    // 15 at the hang-up: behind the file data still queued on a link
    Busy,      // 44 from the dispatcher: a SIP call refused while another call is set up
};

struct Rule {
    uint8_t type = 0;
    const char *name = "unknown";
    int8_t channel = -1;  // the channel it is sent on; -1 when this client never sends it
    uint8_t origins = 0;  // Origin bits
    WordFour wordFour = WordFour::Other;
    bool member = false;  // word 4 must name a member (this client's own id aside for SenderOrOwn)
    Length length = Length::Free;
    uint8_t minPayload = 0;
    Check check = Check::None;
    Handler handler = Handler::None;
    bool fallbackPayload = false; // the fallback stream carries its payload
    // A type that travels on two channels: the occasion of the second one.
    Occasion secondOccasion = Occasion::Usual;
    int8_t secondChannel = -1;
};

// The row of `type`; types without a row get one that drops them.
const Rule &rule(uint8_t type);

// The channel a message of `type` leaves on at `occasion`: the row's first
// channel, or its second one at the occasion the row names. -1 when this
// client does not send the type so; every sender takes its channel here.
int channelOf(uint8_t type, Occasion occasion = Occasion::Usual);

// Whether a received payload of `payload` bytes with word 8 `word8` keeps the
// row's length rule.
bool lengthAccepted(const Rule &r, const unsigned char *message, int payload, uint32_t word8);

inline uint32_t readU32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void writeU32(unsigned char *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Fills a header: type, zero type bytes, the two words.
inline void writeHeader(unsigned char *m, uint8_t type, uint32_t word4, uint32_t word8)
{
    m[0] = type;
    m[1] = m[2] = m[3] = 0;
    writeU32(m + 4, word4);
    writeU32(m + 8, word8);
}

// Types whose payload the fallback stream carries; every other type travels
// there as its 12 header bytes alone.
bool fallbackCarriesPayload(uint8_t type);

// Enciphered payload bytes that follow a header on the fallback stream: 0 for
// a header-only message, else ((word 8 + 15) AND 0xFF0) OR 1. A length field
// of 4,081 to 4,095 wraps to 1, which no payload can have: the reader treats
// it as a broken stream.
int fallbackCipherLength(const unsigned char *header);

// Whether a plain message of `length` bytes, written towards the server,
// keeps the fallback stream in step: for a payload type (those above and the
// login) the length field must be exact.
// *sendLength receives what to send of it (header only for the other types).
bool fallbackSendable(const unsigned char *message, int length, int *sendLength);

// Reliability of a packet on `channel` over a link with round-trip time `rtt`.
inline bool reliableOn(int channel, uint32_t rttMs)
{
    return channel != kChannelAudio || rttMs < kUnreliableAudioRttMs;
}

// Builds the frame to the server: `count` destination ids and a zero word,
// the header, the enciphered payload. Returns the frame length, or -1 when
// the frame is over its size rule (`limit`) or the payload does not encipher.
int buildServerFrame(unsigned char out[kFrameBuffer], const uint32_t *ids, int count,
                     const unsigned char *message, int length, int limit);

// Builds a peer frame (header, enciphered payload); -1 over the size rule.
int buildPeerFrame(unsigned char out[kFrameBuffer], const unsigned char *message, int length);

// Deciphers a received frame into `out` (header, then the plain payload).
// Frames shorter than 13 bytes are copied as they are. Returns the plain
// length, or -1 for a frame shorter than the header, one that fails to
// decipher or whose plain payload exceeds `maxPayload`.
int openFrame(const unsigned char *frame, int length, unsigned char *out, int maxPayload);

// Cuts the messages out of the fallback byte stream from the server: the 12
// header bytes, then the enciphered payload when the type carries one. The
// stream has no resynchronisation, so a length no payload can have or a
// payload that fails to decipher breaks it for good.
class FallbackReader
{
public:
    enum Result { NeedMore, Message, Broken };
    // Room the reader needs per message: header plus the largest payload.
    static constexpr int kMessageCapacity = kHeaderBytes + kMaxFallbackCipherPayload;

    // Bytes the reader can take now without holding more than one message.
    int wanted() const;
    // Appends up to wanted() bytes; returns how many it took.
    int feed(const unsigned char *data, int n);
    // On Message, `out` (kMessageCapacity bytes) holds the header and the
    // plain payload and *length their length.
    Result next(unsigned char *out, int *length);
    bool broken() const { return m_broken; }

private:
    unsigned char m_buffer[kMessageCapacity] = {};
    int m_have = 0;
    bool m_broken = false;
};

} // namespace msg
