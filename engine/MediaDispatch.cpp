// The dispatcher's media, file and sharing messages: speech and video go to
// the sender's receivers, requests to the own encoders, files and sharing
// state to the front. Receivers get pointers into the received buffer and
// copy what they keep before returning.

#include "Dispatcher.h"

#include "engine/BaseTCP.h"
#include "engine/ChannelTable.h"
#include "engine/ConferenceRecord.h"
#include "engine/Ckorvan.h"
#include "engine/Operations.h"
#include "engine/SenderRules.h"
#include "engine/enet/enet.h"

#include <QCoreApplication>

#include <algorithm>
#include <string>

namespace {

// Word 8 of a video message.
struct VideoBits {
    int sequence;      // bits 12-15
    int endOfUnit;     // bit 16
    int captureTimeMs; // bits 17-30
};

VideoBits videoBits(uint32_t w8)
{
    return {int((w8 >> 12) & 0xF), int((w8 >> 16) & 1), int((w8 >> 17) & 0x3FFF)};
}

} // namespace

void Dispatcher::demux_media(ENetPeer *link, int slot, const unsigned char *m, int length)
{
    ExtraDataType h;
    if (!m || !readExtraData(m, length, &h))
        return;
    Ckorvan *engine = m_engine;
    if (!engine)
        return;
    const bool member = slot >= 1;
    const int payload = length - msg::kHeaderBytes;
    // Receivers read the payload in place; none of them writes to it.
    unsigned char *data = const_cast<unsigned char *>(m) + msg::kHeaderBytes;

    switch (h.type) {
    case msg::kSpeex:
    case msg::kG722: {
        if (!member || payload <= 0)
            return;
        std::shared_ptr<IAudioReceiver> receiver = SoundOut.get(slot);
        if (!receiver)
            return;
        const auto stamp = static_cast<unsigned short>(h.word8 >> 16);
        if (h.type == msg::kSpeex)
            receiver->AddBuffer(data, payload, stamp);
        else
            receiver->AddSIPBuffer(data, payload, stamp);
        return;
    }
    case msg::kVideoStream1:
    case msg::kVideoLevel0:
    case msg::kVideoLevel1:
    case msg::kVideoLevel2:
    case msg::kVideoRtp: {
        if (!member || payload <= 0)
            return;
        const int stream = h.type == msg::kVideoStream1 ? 1 : 0;
        std::shared_ptr<IDecoderSession> session = engine->videoReceiver(stream, slot, h.word4);
        if (!session)
            return;
        const VideoBits bits = videoBits(h.word8);
        session->PlayFrame(m, payload, bits.endOfUnit, bits.captureTimeMs, bits.sequence);
        return;
    }
    case msg::kVideoClosed: {
        if (!member || h.word8 > 1)
            return;
        const int stream = int(h.word8);
        engine->retireVideo(stream, slot);
        engine->event_close_video_window(cname_copy_of_num(slot).c_str(), stream);
        return;
    }
    case msg::kKeyPictureRequest:
        // Every request makes every own stream send a key picture: only posts.
        for (auto &ref : m_pVideoEncSession)
            if (std::shared_ptr<IEncoderSession> s = ref.get())
                s->messaging().sendMessage(TM_SEND_KEYFRAME);
        if (win)
            win->SendIntra();
        return;
    case msg::kRateRequest: {
        if (h.word8 == 0 || payload < 12)
            return;
        const bool direct = !BaseTCP::fromServer(link);
        const bool sip = m_korvan && m_korvan->isSip();
        const int kbps = ops::requestedRate(msg::readU32(data + 4), direct, sip);
        engine->max_bandwidth_request(kbps, int(msg::readU32(data + 8)), h.word4);
        return;
    }
    case msg::kFileStart: {
        if (!member || payload < 4)
            return;
        // The whole name as far as it goes: the front refuses what it cannot
        // store, so a long name is never cut into a different one here.
        const char *name = reinterpret_cast<const char *>(data + 4);
        const std::string fileName(name, std::find(name, name + (payload - 4), '\0'));
        engine->event_file_start(slot, fileName.c_str(), int(msg::readU32(data)));
        return;
    }
    case msg::kFileData: {
        if (!member || payload <= 0)
            return;
        const int n = int(std::min<uint32_t>(h.word8, uint32_t(payload)));
        if (n > 0)
            engine->event_file(slot, data, n);
        return;
    }
    case msg::kFileEnd:
        if (member)
            engine->event_file_stop(slot);
        return;
    case msg::kSharingStream:
        // From a member that shares with this client (the table's rule).
        if (win)
            win->read_png(m, length);
        return;
    case msg::kRemoteControl:
        // Input only from the member granted control of this client's share,
        // the pointer only from a member that shares (the table's rule).
        if (win)
            win->setMessage(m, length);
        return;
    case msg::kSharingState: {
        if (!conference::hasMembers())
            return;
        if (h.word4 == crc_of_num(0)) {
            if (h.word8 == 0 || h.word8 == 1)
                engine->event_ctrlAppShare(h.word8 == 0);
            return;
        }
        if (!member)
            return;
        if (h.word8 == 2 || h.word8 == 3)
            seen::setSharer(slot, h.word4, h.word8 == 2);
        if (h.word8 == 2) {
            if (win && win->hasAppItem())
                win->setAppItemName(QCoreApplication::translate("BaseTCP", "Application Sharing Data from ")
                                    + QString::fromUtf8(cname_copy_of_num(slot).c_str()));
            engine->event_recvAppShare(true);
        } else if (h.word8 == 3) {
            if (win && win->hasAppItem())
                win->setAppItemHasVideo(false);
            engine->event_recvAppShare(false);
            engine->event_ctrlAppShare(false);
        }
        return;
    }
    default:
        return;
    }
}
