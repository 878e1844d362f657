/*
 * Turns the packets of one video stream into decoded pictures, on two threads that meet at a ring
 * of access units. PlayFrame checks and reassembles packets under m_receiveMutex, then queues a
 * finished unit under m_ringMutex and releases m_filled. do_codec takes units out when they are
 * due and passes them to playUnit, which decodes without either lock. When a reference unit is
 * dropped on either side, awaitKeyLocked can start a shared wait in which units are refused until
 * a key unit comes or the wait times out. close() resets both sides and raises m_generation, by
 * which the body notices that a unit belongs to a closed stream.
 */
#include "DecoderSession.h"

#include "MyVideoItem.h"
#include "VideoMessages.h"

#include "Helper.h"
#include "engine/ChannelTable.h"
#include "engine/Ckorvan.h"
#include "engine/services/MediaDrops.h"
#include "src/VEXALibStatic/comp_lib/decoder.h"
#include "src/VEXALibStatic/comp_lib/h264rtp.h"

#include <algorithm>
#include <cassert>
#include <cstdio>

namespace {
constexpr int kMaxMessagePayload = 65536;
constexpr int kChroma444 = 3;

// Type from the first byte of a NAL unit; p must hold at least one byte, which readPacket ensures
// for payloads. The types tested below are 7 (sequence parameter set), 24 (aggregate of several
// units) and 28 (fragment).
int nalType(const uint8_t *p) { return p[0] & 0x1F; }

// What dropping an access unit (Annex B) costs the pictures after it.
constexpr uint8_t kKeyUnit = 1;       // holds an IDR slice: decodable on its own
constexpr uint8_t kReferenceUnit = 2; // a slice that later pictures may refer to

// Looks for 00 00 01 start codes, which also finds the four-byte form by its last three bytes, and
// reads the header after each. Header 0x65 is type 5 with reference bits set and yields both
// flags, 0x41 yields only kReferenceUnit, 0x01 neither. A unit shorter than four bytes yields 0.
uint8_t unitKind(const std::vector<uint8_t> &unit)
{
    uint8_t kind = 0;
    const size_t n = unit.size();
    for (size_t i = 0; i + 3 < n; ++i) {
        if (unit[i] != 0 || unit[i + 1] != 0 || unit[i + 2] != 1)
            continue;
        const uint8_t header = unit[i + 3];
        const int type = header & 0x1F;
        if (type >= 1 && type <= 5 && (header & 0x60))
            kind |= kReferenceUnit;
        if (type == 5)
            kind |= kKeyUnit;
        i += 3;
    }
    return kind;
}
} // namespace

DecoderSession::DecoderSession(Ckorvan *engine, int stream, int slot, int &err)
    : CodecSession<DecoderSession>(768, 576), m_slot(slot), m_stream(stream), m_engine(engine)
{
    err = 0;
    m_width = m_height = 0;
    // -1 marks a slot as empty everywhere in the ring, so the array must be filled before the
    // first unit is queued.
    std::fill(std::begin(m_playTime), std::end(m_playTime), -1);
}

DecoderSession::~DecoderSession()
{
    // Stopping the thread comes first: the body uses codec without a lock, and ExitCodec frees it.
    stopThread(kStopWaitMs);
    close();
    ExitCodec();
}

int DecoderSession::waitingUnits() const
{
    std::lock_guard<std::mutex> lock(m_ringMutex);
    return int(std::count_if(std::begin(m_playTime), std::end(m_playTime), [](int t) { return t != -1; }));
}

int DecoderSession::senderClock() const
{
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    return m_clock;
}

// Code working on the ring only notes that a request is due and calls this after releasing
// m_ringMutex, so that sending does not hold up the other thread.
void DecoderSession::sendKeyRequest()
{
    uint8_t request[kExtraDataSize];
    video::buildKeyRequest(request, crc_of_num(0), crc_of_num(m_slot));
    video::sendToSlot(request, kExtraDataSize, m_slot, false);
}

bool DecoderSession::signal_max_bandwidth(int kbps)
{
    const uint32_t now = timeGetTime();
    {
        std::lock_guard<std::mutex> lock(m_rateMutex);
        // The unsigned difference stays right when timeGetTime wraps. m_rateSent lets the first
        // request through whatever the clock reads, and storing the time before sending means that
        // of two simultaneous callers only one passes.
        if (m_rateSent && now - m_lastMaxBandwidthTime < uint32_t(kRateRequestSpacingMs))
            return false;
        m_rateSent = true;
        m_lastMaxBandwidthTime = now;
    }
    const uint32_t senderId = crc_of_num(m_slot);
    unsigned char request[kRateRequestBytes];
    const int length = buildRateRequest(request, crc_of_num(0), senderId, uint32_t(std::max(kbps, 0)));
    std::printf("%u  %u  %u\n", senderId, unsigned(std::max(kbps, 0)), 0u);
    std::fflush(stdout);
    video::sendToSlot(request, length, m_slot, false);
    return true;
}

// The steps of PlayFrame, inline: it runs for every video packet.
inline bool DecoderSession::readPacket(const uint8_t *message, int payloadLength, int endOfAccessUnit,
                                       int captureTimeMs, int sequence, Packet &p)
{
    // payloadLength does not count the kExtraDataSize bytes in front, so the message must be that
    // much longer. Refusing zero lets later steps read the first payload byte.
    if (!message || payloadLength <= 0 || payloadLength > kMaxMessagePayload)
        return false;
    p.payload = message + kExtraDataSize;
    p.length = payloadLength;
    p.last = endOfAccessUnit != 0;
    p.clock = captureTimeMs & 0x3FFF;
    p.counter = sequence & 0xF;
    switch (message[0]) {
    case msg::kVideoLevel1:
    case msg::kVideoLevel2:
        break;
    case msg::kVideoStream1:
        p.checked = H264RTP_GetTemporalLevel(p.payload, p.length, 3) <= 0;
        break;
    case msg::kVideoRtp:
        p.mode = 1;
        // Byte 1 carries the index in its high half and a level in its low three bits: 0x50 is
        // index 5 and checked, 0x51 is index 5 and unchecked.
        p.index = message[1] >> 4;
        p.mode1Flag = message[2] & 1;
        p.checked = (message[1] & 7) == 0;
        break;
    case msg::kVideoLevel0:
        p.checked = true;
        break;
    default:
        return false;
    }
    return true;
}

// Compares the count modulo 16: after 15 the next checked packet must carry 0. If 2 comes instead,
// a key picture is requested and counting goes on from 2; the packet itself is still used. A
// counter of 0 while m_seq is 0 is accepted as the start of a stream.
inline void DecoderSession::checkBaseLayer(const Packet &p)
{
    if (!p.checked || (m_seq == 0 && p.counter == 0))
        return;
    ++m_seq;
    if ((m_seq & 0xF) != p.counter) {
        const int t = nalType(p.payload);
        // No request when the packet opens with a parameter set or an aggregate, since a key
        // picture may be arriving with it.
        if (t != 7 && t != 24)
            sendKeyRequest();
    }
    m_seq = uint8_t(p.counter);
}

// Extends the 14-bit clock by adding differences. From 16380 to 5 the test fails, so 5 + 16384 -
// 16380 = 9 is added; from 100 to 90 it holds and the clock goes back by 10. An m_clock of 0 means
// no packet has come yet, and the first one starts it at the local time.
inline void DecoderSession::unwrapClock(int c)
{
    if (m_clock == 0) {
        m_clock = int(timeGetTime());
        m_lastClock = c;
    }
    if (c + 8192 > m_lastClock)
        m_clock += c - m_lastClock;
    else
        m_clock += c + 16384 - m_lastClock;
    m_lastClock = c;
}

inline void DecoderSession::countReceiveRate(const Packet &p)
{
    if (!m_bandwidthStatistics)
        m_bandwidthStatistics = &BandwidthStatistics::get();
    m_bandwidthStatistics->add_packet(this, p.length);
    // A result of 1 or more is the rate to ask the sender for; signal_max_bandwidth spaces such
    // requests out.
    const int r = m_bandwidthStatistics->test_bandwidth_overflow(this, uint32_t(m_clock), p.last, crc_of_num(m_slot));
    if (r >= 1)
        signal_max_bandwidth(r);
}

// Expects each packet's index to be one above the last, modulo 16. If 3 is due and 5 brings the
// middle of a fragmented unit, it is discarded, and so are the following fragments up to and
// including the one with the end bit. A packet that starts a fragment or is no fragment passes and
// ends the dropping.
inline bool DecoderSession::passMode1Order(const Packet &p)
{
    ++m_mode1Seq;
    bool pass = true;
    if ((m_mode1Seq & 0xF) != p.index || m_mode1Drop) {
        // After a gap the rest of a fragmented NAL unit is useless.
        m_mode1Seq = uint8_t(p.index);
        m_mode1Drop = true;
        const bool fu = nalType(p.payload) == 28;
        const bool startBit = p.length >= 2 && (p.payload[1] & 0x80);
        const bool endBit = p.length >= 2 && (p.payload[1] & 0x40);
        if (fu && !startBit) {
            pass = false;
            if (endBit)
                m_mode1Drop = false;
        } else {
            m_mode1Drop = false;
        }
    }
    if (p.last) {
        // The increment at the top wraps 255 to 0, the index expected of the next unit's first
        // packet.
        m_mode1Seq = 255;
        m_mode1Drop = false;
    }
    return pass;
}

inline bool DecoderSession::depacketize(const Packet &p, std::vector<uint8_t> &unit)
{
    // A context serves one mode only, so a change of mode closes it and with it any half-built
    // unit.
    if (m_rtp && m_rtpMode != p.mode) {
        H264RTP_Close(m_rtp);
        m_rtp = nullptr;
    }
    if (!m_rtp) {
        m_rtp = H264RTP_Open(0, 0, uint32_t(p.mode));
        m_rtpMode = p.mode;
    }
    if (!m_rtp)
        return false;
    uint8_t *au = nullptr;
    uint32_t auLength = 0;
    if (H264RTP_Depacketize(m_rtp, p.payload, p.length, uint64_t(uint32_t(m_clock)), p.last ? 1 : 0, &au,
                            &auLength) != 0)
        return false;
    // Copied, so that the unit no longer depends on the context, which a mode change or close()
    // may end. Without a complete unit the vector stays empty, and PlayFrame takes that as "not
    // yet".
    if (au && auLength != 0)
        unit.assign(au, au + auLength);
    return true;
}

inline int64_t DecoderSession::playTime() const
{
    int delay = 0;
    if (std::shared_ptr<IAudioReceiver> audio = SoundOut.get(m_slot))
        delay = std::min(audio->GetDelay(), kMaxAudioDelayMs);
    const int64_t t = int64_t(timeGetTime()) + delay;
    return t < 0 ? 0 : t;
}

inline bool DecoderSession::queueUnit(std::vector<uint8_t> &unit, bool mode1Flag, int64_t playAt)
{
    // After a dropped reference picture only a key picture decodes, and a
    // full ring means the body makes no progress: the network thread never
    // waits here.
    const uint8_t kind = unitKind(unit);
    bool queued = false;
    bool request = false;
    {
        std::lock_guard<std::mutex> lock(m_ringMutex);
        if (mode1Flag != m_lastMode1Flag) {
            m_lastMode1Flag = mode1Flag;
            // Only noted here; the body picks it up with the next unit it really plays.
            m_reinit = true;
        }
        const uint32_t now = timeGetTime();
        // During the wait non-key units are dropped and the request is repeated at intervals. A
        // key unit, or any unit once kKeyWaitMs has passed, goes on to the checks below and ends
        // the wait if it finds room.
        if (m_awaitKey && !(kind & kKeyUnit) && now - m_awaitSince < uint32_t(kKeyWaitMs)) {
            if (now - m_keyRequestedAt >= uint32_t(kKeyRetryMs)) {
                m_keyRequestedAt = now;
                request = true;
            }
        } else if (m_waiting >= kMaxWaiting || m_playTime[m_writeIndex] != -1) {
            // Losing a non-reference unit harms no other picture. For a reference unit the wait
            // begins, but the units already in the ring stay, as they come before the lost one.
            if (kind & kReferenceUnit)
                request = awaitKeyLocked(now, false);
        } else {
            m_awaitKey = false;
            // Hands the buffer over without copying. From here unit holds the slot's old, cleared
            // vector, which is why its kind was read earlier.
            m_ring[m_writeIndex].swap(unit);
            m_playTime[m_writeIndex] = int(uint32_t(playAt));
            m_unitKind[m_writeIndex] = kind;
            m_writeIndex = (m_writeIndex + 1) % kRingSlots;
            ++m_waiting;
            queued = true;
        }
    }
    if (request)
        sendKeyRequest();
    if (!queued)
        mediadrops::add(mediadrops::kVideoUnits);
    return queued;
}

// Returns 0 for a packet that was taken, even if it was discarded after a gap or its unit is
// incomplete, and -1 if it was refused, failed to depacketize or its unit was dropped. The receive
// lock ends before queueUnit takes the ring's, so the two are not held together.
int DecoderSession::PlayFrame(const uint8_t *message, int payloadLength, int endOfAccessUnit, int captureTimeMs,
                              int sequence)
{
    Packet p;
    if (!readPacket(message, payloadLength, endOfAccessUnit, captureTimeMs, sequence, p))
        return -1;
    std::vector<uint8_t> unit;
    {
        std::lock_guard<std::mutex> lock(m_receiveMutex);
        checkBaseLayer(p);
        unwrapClock(p.clock);
        if (m_stream == 0)
            countReceiveRate(p);
        if (p.mode == 1 && !passMode1Order(p))
            return 0;
        if (!depacketize(p, unit))
            return -1;
    }
    if (unit.empty())
        return 0; // the access unit is not complete yet
    if (!queueUnit(unit, p.mode1Flag, playTime()))
        return -1;
    m_filled.release(); // wakes the body
    return 0;
}

bool DecoderSession::awaitKeyLocked(uint32_t now, bool fromRing)
{
    if (fromRing) {
        // Waiting units up to the next key picture refer to the lost one.
        int dropped = 0;
        // The caller has already emptied the lost unit's slot and moved m_readIndex on. The loop
        // ends at a key unit or an empty slot.
        while (m_playTime[m_readIndex] != -1 && !(m_unitKind[m_readIndex] & kKeyUnit)) {
            m_playTime[m_readIndex] = -1;
            m_ring[m_readIndex].clear();
            m_readIndex = (m_readIndex + 1) % kRingSlots;
            --m_waiting;
            ++dropped;
        }
        if (dropped > 0)
            mediadrops::add(mediadrops::kVideoUnits, uint64_t(dropped));
        if (m_playTime[m_readIndex] != -1)
            return false; // a key picture waits already
    }
    // The first loss asks at once, later ones only after kKeyRetryMs. m_awaitSince is set only
    // when a wait begins, so further losses do not prolong it.
    const bool request = !m_awaitKey || now - m_keyRequestedAt >= uint32_t(kKeyRetryMs);
    if (!m_awaitKey)
        m_awaitSince = now;
    m_awaitKey = true;
    if (request)
        m_keyRequestedAt = now;
    return request;
}

// Walks from the slot after index to the first empty one, and stops on coming round to index.
bool DecoderSession::keyWaitsAfter(int index) const
{
    for (int i = (index + 1) % kRingSlots; i != index && m_playTime[i] != -1; i = (i + 1) % kRingSlots)
        if (m_unitKind[i] & kKeyUnit)
            return true;
    return false;
}

bool DecoderSession::awaitingKey() const
{
    std::lock_guard<std::mutex> lock(m_ringMutex);
    return m_awaitKey;
}

// The two states are reset one after the other, each under its own lock. A zero m_clock makes
// unwrapClock start afresh, and clearing m_awaitKey keeps an old loss from holding back the next
// stream. The decoder is left alone, as the body may be using it.
void DecoderSession::close()
{
    {
        std::lock_guard<std::mutex> lock(m_ringMutex);
        m_writeIndex = m_readIndex = 0;
        for (int i = 0; i < kRingSlots; ++i) {
            m_playTime[i] = -1;
            m_ring[i].clear();
        }
        m_waiting = 0;
        m_awaitKey = false;
        ++m_generation;
    }
    {
        std::lock_guard<std::mutex> lock(m_receiveMutex);
        m_clock = m_lastClock = 0;
        m_seq = 0;
        m_mode1Seq = 0;
        m_mode1Drop = false;
        if (m_rtp) {
            H264RTP_Close(m_rtp);
            m_rtp = nullptr;
        }
    }
    BandwidthStatistics::get().del_source(this);
}

// Keeps a decoder that is already open and then merely clears the flag; a new one is opened only
// if there is none.
void DecoderSession::ReInit_Codec()
{
    {
        std::lock_guard<std::mutex> lock(m_ringMutex);
        m_reinit = false;
    }
    std::printf("ReInit_Codec()%s", codec ? "VEXA\n" : "");
    if (codec)
        return;
    ExitCodec();
    codec = InitDecode(0);
    // The decoder only fails to come when memory is exhausted.
    assert(codec);
    if (codec) {
        std::printf("-> VEXA\n");
        emit numVexaInstancesChanged(countInstance(+1));
    } else {
        std::printf("\n");
    }
    std::fflush(stdout);
}

// Does nothing without a decoder, so repeated calls lower the instance count only once for each
// decoder opened.
void DecoderSession::ExitCodec()
{
    if (!codec)
        return;
    ExitDecoder(codec);
    codec = nullptr;
    emit numVexaInstancesChanged(countInstance(-1));
}

// m_picture is a pointer handed out by Decode, not a copy, so this has to run before Decode is
// called again.
void DecoderSession::showPicture()
{
    if (m_window < 1 || m_window > 16 || video_of_num(m_slot, m_stream) < 0)
        return;
    withVideoItem(m_window, [this](MyVideoItem *item) {
        if (item)
            item->newYuvData(reinterpret_cast<const char *>(m_picture), m_width, m_height);
        return 0;
    });
}

void DecoderSession::playUnit(const std::vector<uint8_t> &unit, bool reinit, uint32_t generation)
{
    if (generation != m_bodyGeneration) {
        // The stream was closed: the next one asks for a window afresh.
        m_bodyGeneration = generation;
        m_window = 0;
        m_width = m_height = 0;
        m_seenW = m_seenH = 0;
        m_hideFinished = false;
    }
    if (!codec || reinit)
        ReInit_Codec();
    if (unit.empty() || !codec)
        return;
    uint8_t *picture = nullptr;
    uint32_t w = 0, h = 0;
    int32_t chroma = 0, sliceType = 0;
    const int r = Decode(codec, unit.data(), int32_t(unit.size()), &picture, &w, &h, &chroma, &sliceType);
    if (r == -1) {
        m_pictureOpen = false;
        sendKeyRequest();
        return;
    }
    // 8 means that a picture begun by earlier units is finished. Its size is stored before the
    // window is chosen below.
    if (r == 8 && picture) {
        m_picture = picture;
        m_width = int(w);
        m_height = int(h);
    }
    if (m_width != 0 || m_height != 0) {
        const std::string name = cname_copy_of_num(m_slot);
        // Without a window the engine is asked again at each unit. Once there is one, only a
        // change of size, say from 640x480 to 1280x720, asks anew.
        if (m_window == 0) {
            m_window = m_engine ? m_engine->get_video_window(name.c_str(), m_width, m_height, m_stream) : 0;
            if (m_window > 0) {
                m_seenW = m_width;
                m_seenH = m_height;
            }
        } else if (m_width != m_seenW || m_height != m_seenH) {
            m_window = m_engine ? m_engine->get_video_window(name.c_str(), m_width, m_height, m_stream) : 0;
            m_seenW = m_width;
            m_seenH = m_height;
        }
    }
    m_pictureOpen = true;
    if (r == 8) {
        bool current;
        {
            // close() may have run during the decoding; a picture of the closed stream must not be
            // shown.
            std::lock_guard<std::mutex> lock(m_ringMutex);
            current = generation == m_generation;
        }
        // The 4:4:4 pictures of profile 144 are not I420: the items cannot
        // show them. A picture finished after a gap is from before it.
        if (picture && chroma != kChroma444 && current && !m_hideFinished)
            showPicture();
        else if (m_hideFinished)
            mediadrops::add(mediadrops::kPictures);
        m_hideFinished = false;
        // The finished picture ended at the first slice of this unit, which
        // is still unread.
        if (Decode(codec, unit.data(), int32_t(unit.size()), &picture, &w, &h, &chroma, &sliceType) == -1) {
            m_pictureOpen = false;
            sendKeyRequest();
        }
    }
}

// Each turn checks the table and the messages, sleeps up to wait, then takes at most one unit. The
// play times in the ring decide whether there is work; m_filled only cuts the sleep short, so a
// spare count costs no more than an extra turn.
void DecoderSession::do_codec()
{
    setPriority(QThread::HighestPriority);
    bool registered = false;
    std::vector<uint8_t> unit;
    int wait = 0; // until the unit at the read index is due
    for (;;) {
        // The session may start before the engine enters it in its table;
        // it ends once it has been there and is gone.
        const bool inTable = decoder[m_stream].get(m_slot).get() == this;
        if (inTable)
            registered = true;
        else if (registered)
            break;
        ThreadMessage m;
        if (receiveMessage(&m) && m.code() == TM_END_THREAD)
            break;
        m_filled.tryAcquireFor(wait);

        bool reinit = false;
        bool late = false;
        bool gap = false;
        bool request = false;
        uint32_t generation = 0;
        {
            std::lock_guard<std::mutex> lock(m_ringMutex);
            const int index = m_readIndex;
            const uint32_t now = timeGetTime();
            // The signed difference survives a wrap of the timer. A unit due at 1040 gives -40 at
            // time 1000, so the body waits 40 ms, or kIdleWaitMs if that is less.
            const int32_t due = int32_t(now - uint32_t(m_playTime[index]));
            if (m_playTime[index] == -1) {
                wait = kIdleWaitMs;
                continue;
            }
            if (due < 0) {
                wait = std::min(-due, kIdleWaitMs);
                continue;
            }
            wait = 0;
            // Late only where it holds a unit behind it back: a body that
            // was kept off the processor for a moment plays a lone unit.
            const int next = (index + 1) % kRingSlots;
            // A unit 250 ms overdue is dropped if the next one is due as well, but played if
            // nothing waits behind it.
            late = due > kLateMs && m_playTime[next] != -1 && int32_t(now - uint32_t(m_playTime[next])) >= 0;
            // The newest key picture waiting is where playing resumes.
            if (late && (m_unitKind[index] & kKeyUnit) && !keyWaitsAfter(index))
                late = false;
            // The slot receives the body's previous buffer, which is cleared so that its memory
            // can be reused without its old bytes.
            unit.swap(m_ring[index]);
            m_ring[index].clear();
            m_playTime[index] = -1;
            m_readIndex = (m_readIndex + 1) % kRingSlots;
            --m_waiting;
            gap = late && (m_unitKind[index] & kReferenceUnit);
            if (gap)
                request = awaitKeyLocked(now, true);
            // A dropped unit leaves m_reinit set for the next one that is played.
            if (!late) {
                reinit = m_reinit;
                m_reinit = false;
            }
            // Read under the same lock as the unit, so that the two belong together.
            generation = m_generation;
        }
        if (late) {
            // Played late it would hold everything behind it back.
            mediadrops::add(mediadrops::kVideoUnits);
            if (request)
                sendKeyRequest();
            // The decoder would finish its open picture at the next unit, after the gap, and
            // playUnit then counts it as dropped instead of showing it.
            if (gap)
                m_hideFinished = m_pictureOpen;
            continue;
        }
        playUnit(unit, reinit, generation);
    }
}
