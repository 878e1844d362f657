/*
 * Decides how each message type may travel and turns messages into encrypted frames and back. The
 * rules sit in one constant table indexed by the type byte, which the channel, length and fallback
 * checks consult through rule(). Frames for the server and for peers share one encryption step,
 * and openFrame() undoes it. On the fallback stream, which has no frame borders, FallbackReader
 * finds each message's end from its header: the caller feeds bytes, then asks next() for the
 * message, and repeats.
 */
#include "Messages.h"

#include "PayloadCipher.h"

namespace msg {

namespace {

constexpr uint8_t kServerLink = kFromServer;
constexpr uint8_t kMembers = kFromRelay | kFromDirect;
constexpr int8_t kNone = -1;

using W = WordFour;
using L = Length;
using C = Check;
using H = Handler;
using O = Occasion;

// type, name, channel, origins, word 4, member, length, least payload, check, handler, fallback payload
// [, occasion of the second channel, second channel]
const Rule kRows[] = {
    {kInvitation, "invitation", kChannelControl, kFromRelay, W::Other, false, L::Name, 1, C::None, H::Control, true},
    {kMemberEntry, "member entry", kChannelControl, kMembers, W::Other, false, L::Name, 1, C::BackedEntry, H::Control, true},
    {kCallRequest, "call request", kNone, kServerLink, W::Other, false, L::Free, 0, C::None, H::Control, true},
    {kLockState, "lock state", kChannelControl, kMembers, W::Sender, true, L::Free, 0, C::None, H::Control, false},
    {kConnectionQuality, "connection quality", kChannelControl, kMembers, W::Sender, true, L::Free, 0, C::None, H::Control, false},
    {kRecordingState, "recording state", kChannelControl, kMembers, W::Sender, true, L::Free, 0, C::None, H::Control, false},
    {kModeratorNotice, "moderator notice", kChannelControl, kMembers, W::Sender, true, L::Free, 0, C::ModeratorNotice, H::Control, false},
    // The share's packets go with the files; those of a video file played into
    // the conference go with the video, where receivers expect that stream.
    {kSharingStream, "sharing stream", kChannelFile, kMembers, W::Other, false, L::Free, 0, C::SharerStream, H::Media, true,
     O::VideoFile, kChannelVideo},
    {kRemoteControl, "remote-control record", kChannelControl, kMembers, W::Other, false, L::Free, 0, C::ControlRecord, H::Media, false},
    {kAcceptance, "acceptance", kChannelControl, kFromRelay, W::Other, false, L::Name, 1, C::OwnInvitationAccepted, H::Control, true},
    {kRefusal, "refusal", kChannelControl, kFromRelay, W::Other, false, L::Empty, 0, C::OwnCallRefused, H::Control, false},
    // Members leave on the control channel. This client's hang-up sends it
    // on the file channel instead: each channel keeps its own order, so there
    // it cannot overtake the file data still queued on a link under loss.
    {kLeave, "leave", kChannelControl, kMembers, W::Sender, true, L::Name, 1, C::None, H::Control, true,
     O::HangUp, kChannelFile},
    {kLogin, "login and status", kChannelServer, kServerLink, W::Other, false, L::Free, 0, C::None, H::Server, false},
    {kRemovalOrder, "removal order", kChannelControl, kMembers, W::Sender, true, L::Free, 0, C::Moderator, H::Control, false},
    {kSpeex, "Speex audio", kChannelAudio, kMembers, W::Sender, true, L::Free, 1, C::None, H::Media, true},
    {kVideoStream1, "video, stream 1", kChannelVideo, kMembers, W::Sender, true, L::Free, 1, C::None, H::Media, true},
    {kVideoClosed, "video stream closed", kChannelControl, kMembers, W::Sender, true, L::Free, 0, C::None, H::Media, false},
    {kDatagram, "datagram", kNone, kMembers, W::Sender, true, L::Free, 0, C::None, H::Control, true},
    {kSharingState, "sharing state", kChannelControl, kMembers, W::SenderOrOwn, true, L::Free, 0, C::SharingGrant, H::Media, false},
    {kHand, "hand", kChannelControl, kMembers, W::Sender, true, L::Free, 0, C::None, H::Control, false},
    {kAudioVideoState, "audio/video state", kChannelControl, kMembers, W::SenderOrOwn, true, L::Free, 0, C::ModeratorOrder, H::Control, false},
    {26, "unused", kNone, 0, W::Other, false, L::Free, 0, C::None, H::None, true},
    {kLookUp, "look-up", kChannelServer, kServerLink, W::Other, false, L::Free, 0, C::None, H::Server, true},
    {kLogOff, "log-off", kChannelServer, 0, W::Other, false, L::Free, 0, C::None, H::None, false},
    {kNatOpening, "NAT opening order", kNone, kServerLink, W::Other, false, L::Free, 0, C::None, H::Link, false},
    {kCallLinkHello, "call-link hello", kChannelControl, kFromNewLink, W::Sender, false, L::Free, 0, C::None, H::Link, false},
    {kFileStart, "file start", kChannelFile, kMembers, W::Sender, true, L::Free, 4, C::None, H::Media, true},
    {kFileData, "file data", kChannelFile, kMembers, W::Sender, true, L::Free, 1, C::None, H::Media, true},
    {kFileEnd, "file end", kChannelFile, kMembers, W::Sender, true, L::Free, 0, C::None, H::Media, false},
    {kPeerLinkOffer, "peer-link offer", kChannelControl, kMembers, W::Sender, true, L::Free, 0, C::None, H::Link, true},
    {kPeerLinkHello, "peer-link hello", kChannelControl, kFromNewLink, W::Sender, false, L::Free, 0, C::None, H::Link, false},
    {kSipCall, "SIP call", kChannelServer, kServerLink, W::Other, false, L::Free, 0, C::None, H::Sip, true},
    {kSipFailure, "SIP failure", kNone, kServerLink, W::Other, false, L::Free, 0, C::SipPending, H::Sip, false},
    {kSipMember, "SIP member", kNone, kServerLink, W::Other, false, L::Free, 0, C::SipPending, H::Sip, true},
    {kVideoLevel0, "video, stream 0, level 0", kChannelVideo, kMembers, W::Sender, true, L::Free, 1, C::None, H::Media, true},
    // The gateway sends SIP members' sound under their ids.
    {kG722, "G.722 audio", kChannelAudio, kServerLink | kMembers, W::Sender, true, L::Free, 1, C::None, H::Media, true},
    {kKeyPictureRequest, "key-picture request", kChannelControl, kMembers, W::Sender, false, L::Free, 0, C::PacedKeyPicture, H::Media, false},
    {kSipAcceptance, "SIP acceptance", kChannelServer, 0, W::Other, false, L::Free, 0, C::None, H::None, false},
    // The user's refusal goes on the server channel; the dispatcher's refusal
    // of a SIP call that comes while another call is set up on the control channel.
    {kSipRefusal, "SIP refusal", kChannelServer, 0, W::Other, false, L::Free, 0, C::None, H::None, false,
     O::Busy, kChannelControl},
    {kDtmf, "DTMF digit", kChannelServer, 0, W::Other, false, L::Free, 0, C::None, H::None, false},
    {kServerRemoval, "removal by the server", kNone, kServerLink, W::Other, true, L::Free, 0, C::None, H::Control, false},
    {kVideoLevel1, "video, stream 0, level 1", kChannelVideo, kMembers, W::Sender, true, L::Free, 1, C::None, H::Media, true},
    {kVideoLevel2, "video, stream 0, level 2", kChannelVideo, kMembers, W::Sender, true, L::Free, 1, C::None, H::Media, true},
    {kContactListRefresh, "contact-list refresh", kChannelControl, kFromRelay, W::Other, false, L::Free, 0, C::PacedContactList, H::Control, false},
    {kDatabaseRefresh, "database refresh", kChannelControl, kFromRelay, W::Other, false, L::Free, 0, C::PacedDatabase, H::Control, false},
    {kSipLegRemoval, "SIP leg removal", kChannelServer, 0, W::Other, false, L::Free, 0, C::None, H::None, false},
    {kRateRequest, "rate request", kChannelControl, kMembers, W::Sender, false, L::Free, 12, C::PacedRate, H::Media, true},
    {kChat, "chat", kChannelControl, kMembers, W::Sender, false, L::Free, 0, C::NamedSender, H::Control, true},
    {kContactStatus, "contact status", kChannelControl, kMembers, W::Sender, false, L::Name, 1, C::None, H::Control, true},
    {kVideoRtp, "video, stream 0, RTP mode 1", kNone, kMembers, W::Sender, true, L::Free, 1, C::None, H::Media, true},
};

// One rule for each value of the type byte, so a lookup needs no search and cannot miss. A type
// without a row keeps the Rule defaults, apart from its type and the fallback payload flag set
// here.
struct Table {
    Rule rows[256];
    Table()
    {
        for (int t = 0; t < 256; ++t) {
            rows[t].type = uint8_t(t);
            // The fallback stream reads a payload for every type from 128 on.
            rows[t].fallbackPayload = t >= 128;
        }
        // A row replaces the whole default, the fallback flag included, so the rule of 128 and up
        // holds only for types not listed. Of two rows with the same type the later one would win.
        for (const Rule &r : kRows)
            rows[r.type] = r;
    }
};

// Built at the first use, which C++ makes thread-safe, and constant afterwards, so references from
// rule() stay valid while the program runs.
const Table &table()
{
    static const Table t;
    return t;
}

} // namespace

const Rule &rule(uint8_t type)
{
    return table().rows[type];
}

int channelOf(uint8_t type, Occasion occasion)
{
    const Rule &r = rule(type);
    if (occasion == Occasion::Usual)
        return r.channel;
    // An occasion the type has no channel for gives -1, not the usual channel. A leave at HangUp
    // goes on the file channel, while a leave at Busy gets -1.
    return occasion == r.secondOccasion ? r.secondChannel : -1;
}

// Judges the plain payload; the message must have kHeaderBytes + payload readable bytes. Empty and
// Name decide inside the switch, so minPayload is compared for Free alone.
bool lengthAccepted(const Rule &r, const unsigned char *message, int payload, uint32_t word8)
{
    if (payload < 0)
        return false;
    switch (r.length) {
    case Length::Empty:
        return payload == 0;
    case Length::Name: {
        // Only the low 12 bits hold the length, since a contact status carries its flags in bits
        // 28 to 31. The name "anna" has payload 5, its NUL included, so word 8 must end in 5.
        if (payload <= 0 || int(word8 & 0xFFF) != payload)
            return false;
        // A name over 255 bytes is refused, not cut: cut, it would name somebody else.
        const void *nul = std::memchr(message + kHeaderBytes, 0, size_t(payload));
        return nul && static_cast<const unsigned char *>(nul) - (message + kHeaderBytes) <= 255
               && message[kHeaderBytes] != 0;
    }
    case Length::Free:
        break;
    }
    return payload >= r.minPayload;
}

bool fallbackCarriesPayload(uint8_t type)
{
    return rule(type).fallbackPayload;
}

// Bytes that follow the header on the fallback stream, worked out from the header alone: 0 for
// none, otherwise the announced length rounded up to a multiple of 16, plus 1. A length of 5 gives
// 17, 16 also gives 17, and 17 gives 33. From 4081 to 4095 the rounding leaves the 12-bit field
// and the result is 1, which FallbackReader takes as a broken stream.
int fallbackCipherLength(const unsigned char *header)
{
    const uint32_t w8 = readU32(header + 8);
    if (!fallbackCarriesPayload(header[0]) || (w8 & 0xFFF) == 0)
        return 0;
    return int(((w8 + 15) & 0xFF0) | 1);
}

bool fallbackSendable(const unsigned char *message, int length, int *sendLength)
{
    *sendLength = 0;
    if (length < kHeaderBytes)
        return false;
    // Towards the server the login's payload travels too.
    if (!fallbackCarriesPayload(message[0]) && message[0] != kLogin) {
        // The reader on the other side takes the header alone.
        *sendLength = kHeaderBytes;
        return true;
    }
    // The reader knows the payload's size only from word 8, so a mismatch would shift every
    // message after this one. 4080 is the largest length that fallbackCipherLength() can still
    // round up.
    const int announced = int(readU32(message + 8) & 0xFFF);
    if (announced != length - kHeaderBytes || announced > 4080)
        return false;
    *sendLength = length;
    return true;
}

namespace {

// Writes the header in clear and the payload encrypted behind it, and returns the new end of the
// frame or -1. A message of the header alone skips the cipher and adds nothing more.
int appendPayload(unsigned char *out, int at, const unsigned char *message, int length)
{
    std::memcpy(out + at, message, kHeaderBytes);
    at += kHeaderBytes;
    if (length > kHeaderBytes) {
        int outLen = 0;
        if (encrypt_data(message + kHeaderBytes, length - kHeaderBytes, out + at, &outLen,
                         kFrameBuffer - at)
            != 0)
            return -1;
        at += outLen;
    }
    return at;
}

} // namespace

int buildServerFrame(unsigned char out[kFrameBuffer], const uint32_t *ids, int count,
                     const unsigned char *message, int length, int limit)
{
    // The limit is compared with the plain size: 2 ids and a message of 21 bytes count as 8 + 21 +
    // 4 = 33. It must not exceed kFrameBuffer, because nothing else bounds the id writes below.
    if (!message || length < kHeaderBytes || count < 0 || 4 * count + length + 4 > limit)
        return -1;
    int at = 0;
    for (int i = 0; i < count; ++i, at += 4)
        writeU32(out + at, ids[i]);
    // A zero word ends the id list, so the list needs no count; with no ids the frame starts with
    // this word.
    writeU32(out + at, 0);
    return appendPayload(out, at + 4, message, length);
}

int buildPeerFrame(unsigned char out[kFrameBuffer], const unsigned char *message, int length)
{
    // The comparison is strict: a message of exactly kPeerFrameLimit - 4 bytes is refused, whereas
    // a server frame may fill its limit.
    if (!message || length < kHeaderBytes || length + 4 >= kPeerFrameLimit)
        return -1;
    return appendPayload(out, 0, message, length);
}

// Takes a frame that starts at the message header, as buildPeerFrame() makes it, and returns the
// plain message's length. The buffer needs room for kHeaderBytes + maxPayload. After -1 it may
// already hold the header, so its contents do not count.
int openFrame(const unsigned char *frame, int length, unsigned char *out, int maxPayload)
{
    if (!frame || length < kHeaderBytes)
        return -1;
    std::memcpy(out, frame, kHeaderBytes);
    if (length == kHeaderBytes)
        return kHeaderBytes;
    int plain = 0;
    if (decrypt_data(frame + kHeaderBytes, length - kHeaderBytes, out + kHeaderBytes, &plain,
                     maxPayload)
        != 0)
        return -1;
    return kHeaderBytes + plain;
}

// How many bytes to read next: the rest of the header first, then the rest of the payload it
// announces. Zero means either a complete message or a broken stream, and next() tells which.
int FallbackReader::wanted() const
{
    if (m_broken)
        return 0;
    if (m_have < kHeaderBytes)
        return kHeaderBytes - m_have;
    const int need = fallbackCipherLength(m_buffer);
    if (need == 1 || need > kMaxFallbackCipherPayload)
        return 0;
    return kHeaderBytes + need - m_have;
}

int FallbackReader::feed(const unsigned char *data, int n)
{
    // Never takes bytes beyond the current header or message, so the buffer holds one message at
    // most. The caller keeps what was not taken and offers it again.
    const int take = n < wanted() ? n : wanted();
    if (take <= 0)
        return 0;
    std::memcpy(m_buffer + m_have, data, size_t(take));
    m_have += take;
    return take;
}

FallbackReader::Result FallbackReader::next(unsigned char *out, int *length)
{
    *length = 0;
    if (m_broken)
        return Broken;
    if (m_have < kHeaderBytes)
        return NeedMore;
    const int need = fallbackCipherLength(m_buffer);
    // Checked before the wait for more bytes: wanted() gives 0 for such a length, so NeedMore
    // would never end.
    if (need == 1 || need > kMaxFallbackCipherPayload) {
        m_broken = true;
        return Broken;
    }
    if (m_have < kHeaderBytes + need)
        return NeedMore;
    std::memcpy(out, m_buffer, kHeaderBytes);
    int plain = 0;
    if (need > 0
        && decrypt_data(m_buffer + kHeaderBytes, need, out + kHeaderBytes, &plain,
                        kMaxFallbackCipherPayload)
               != 0) {
        // Once a message fails to decrypt, the stream's position can't be relied on, so the reader
        // stops taking bytes instead of guessing where the next header starts.
        m_broken = true;
        return Broken;
    }
    // Makes room for the next header. Without it wanted() would stay 0 and the same message would
    // be returned again.
    m_have = 0;
    *length = kHeaderBytes + plain;
    return Message;
}

} // namespace msg
