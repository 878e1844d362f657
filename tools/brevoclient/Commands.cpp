/*
 * Turns console lines into actions on the front and its helpers. splitWords() cuts a line into
 * words; runWaitCommand() handles the two commands that block the calling thread, and runCommand()
 * handles the others and returns false after printing an error. The wait function reports
 * separately whether it recognised the command and whether that command failed, so the caller can
 * pass unrecognised words on to runCommand(). The helpers above them print link and audio state,
 * drop a link or generate test speech.
 */
#include "Commands.h"

#include "ClientAudio.h"
#include "ClientFiles.h"
#include "ClientSharing.h"
#include "ClientVideo.h"
#include "HeadlessFront.h"

#include "AppShare/RemoteControl.h"
#include "engine/BaseTCP.h"
#include "engine/ChannelTable.h"
#include "engine/enet/enet.h"
#include "engine/services/AudioServices.h"
#include "engine/services/MediaDrops.h"
#include "tests/support/ServiceDoubles.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace brevo {

namespace {

// Used by wait when no time is given: 20 seconds.
constexpr int kDefaultWaitMs = 20000;

// Accepts a whole decimal number from 0 to 100000000 and leaves *out alone otherwise. The limit
// keeps the value within int, and strtol's result for an overflowing number lies above it.
bool number(const std::string &text, int *out)
{
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // An empty string needs its own test, because strtol stops at its terminator and *end would
    // look like a full match; "12x" fails on the x.
    if (text.empty() || *end || v < 0 || v > 100000000)
        return false;
    *out = int(v);
    return true;
}

// Returns false so that a command can print its error and report failure in one statement.
bool fail(const std::string &why)
{
    Console::line("error " + why);
    return false;
}

// Members whose direct link is up and names them: "links N "NAME"...".
void printLinks()
{
    std::vector<std::string> names;
    for (int slot = 1; slot < kMaxChannels; ++slot) {
        const uint32_t id = crc_of_num(slot);
        // An id of 0 marks a slot without a member, so its peer is not looked at.
        if (id == 0)
            continue;
        // The lock covers the pointer and both checks on the peer, and is taken anew for each slot
        // rather than held over the whole loop. A connected link counts only if its id matches the
        // member now in the slot.
        enterCriticalSection();
        const bool up = BaseTCP::linkConnected(link_peer[slot]) && BaseTCP::linkId(link_peer[slot]) == id;
        leaveCriticalSection();
        if (up)
            names.push_back(cname_copy_of_num(slot));
    }
    // Sorted by name so that the output does not depend on the order in which members took their
    // slots.
    std::sort(names.begin(), names.end());
    std::string text = "links " + std::to_string(names.size());
    for (const auto &n : names)
        text += " " + quoted(n.c_str());
    Console::line(text);
}

// Test hook: drops the member's direct link as a lost connection would; the
// senders go back to the server.
bool dropLink(const std::string &name)
{
    const int slot = num_of_cname(name.c_str());
    if (slot < 1)
        return fail("no member " + name);
    enterCriticalSection();
    ENetPeer *link = link_peer[slot];
    leaveCriticalSection();
    if (!link)
        return fail("no direct link to " + name);
    // Called outside the critical section, which was held only to read the pointer.
    BaseTCP::disconnect(link);
    enterCriticalSection();
    // The slot may have received another link while the lock was free; only the link that was
    // dropped is cleared.
    if (link_peer[slot] == link)
        link_peer[slot] = nullptr;
    leaveCriticalSection();
    Console::line("link dropped " + quoted(name.c_str()));
    return true;
}

// Speech bytes each member's stand-in audio receiver took: "audiobytes "NAME" N"
// (nothing for members with the real decoders of --audio-in/--audio-out).
void printAudioBytes()
{
    for (int slot = 1; slot < kMaxChannels; ++slot) {
        // The cast yields null for an empty slot or another kind of receiver, and such slots print
        // nothing.
        auto receiver = std::dynamic_pointer_cast<testsupport::FakeAudioReceiver>(SoundOut.get(slot));
        if (receiver)
            Console::line("audiobytes " + quoted(cname_copy_of_num(slot).c_str()) + " "
                          + std::to_string(receiver->bytes.load()));
    }
}

// Test media: `count` speech messages (18) of 40 filler bytes through the
// capture path's sender, stamps 40 apart; with `spacingMs`, from a thread of
// their own, one every `spacingMs`, as a microphone would send them.
void sendSpeech(int count, int spacingMs)
{
    auto send = [](int n, int spacing) {
        // Static, so stamps run on from one speech command to the next; atomic, because the
        // detached threads of two commands may draw from it at once.
        static std::atomic<unsigned> stamp{0};
        unsigned char m[msg::kHeaderBytes + 40] = {};
        for (int i = 0; i < n; ++i) {
            // The last field holds the length 40 in its low half and the stamp in its high half:
            // stamp 80 gives 0x00500028. The stamp is cut to 16 bits, so 65520 is followed by 24.
            msg::writeHeader(m, msg::kSpeex, crc_of_num(0), 40u | uint32_t(uint16_t(stamp.fetch_add(40))) << 16);
            audioSend(reinterpret_cast<const char *>(m), int(sizeof m));
            if (spacing > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(spacing));
        }
    };
    if (spacingMs <= 0)
        send(count, 0);
    else
        std::thread(send, count, spacingMs).detach();
}

// "video on [W H]": the generated camera at that size (176x144 unless
// given), coded and sent to every member; "video off" stops sending.
bool videoCommand(HeadlessFront &front, const std::vector<std::string> &words)
{
    // The synthetic camera is available only once ClientVideo has been created.
    if (!ClientVideo::instance())
        return fail("video is off (start with --video synthetic)");
    if (words[1] == "off") {
        front.stop_sending_video(0);
        Console::line("video stopped");
        return true;
    }
    int width = 176, height = 144;
    // The size words are read only in the four-word form; the caller admits two or four words, so
    // two means the default size. Both sides must be even because the chroma planes are half as
    // wide and half as high.
    if (words.size() == 4
        && (!number(words[2], &width) || !number(words[3], &height) || width < 32 || width > 1280 || height < 32
            || height > 720 || width % 2 || height % 2))
        return fail("usage: video on [W H] (even, 32..1280 x 32..720)");
    // The preview starts the camera and encoder, so it has to succeed before sending is switched
    // on.
    if (front.start_preview_video(width, height, QStringLiteral("synthetic"), 0) != Ckorvan::OP_DONE)
        return fail("the camera's encoder did not start");
    front.start_sending_video(0);
    Console::line("video sending " + std::to_string(width) + "x" + std::to_string(height));
    return true;
}

} // namespace

// Splits at blanks, tabs and carriage returns. Quotes group only when they begin a word: "a b" is
// one word, while a"b keeps its quote. An empty pair gives an empty word. Returns false on an
// unclosed quote, leaving the words before it in the list.
bool splitWords(const std::string &line, std::vector<std::string> *words)
{
    words->clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        if (i >= line.size())
            break;
        std::string word;
        if (line[i] == '"') {
            // \" and \\ stand for a quote and a backslash inside a quoted word.
            for (++i;; ++i) {
                if (i >= line.size())
                    return false;
                if (line[i] == '"')
                    break;
                // Skips the backslash so the character after it is added literally; before other
                // characters the backslash itself is kept.
                if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\'))
                    ++i;
                word += line[i];
            }
            ++i;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                word += line[i++];
        }
        words->push_back(word);
    }
    return true;
}

// Returns true when the words were a sleep or wait command, even if it went wrong; *failed tells
// the two outcomes apart.
bool runWaitCommand(const std::vector<std::string> &words, bool *failed)
{
    *failed = false;
    if (words.empty())
        return false;
    int ms = 0;
    if (words[0] == "sleep") {
        // fail() returns false, so its negation sets *failed to true while printing the usage.
        if (words.size() != 2 || !number(words[1], &ms)) {
            *failed = !fail("usage: sleep MS");
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return true;
    }
    if (words[0] == "wait") {
        ms = kDefaultWaitMs;
        if (words.size() < 2 || words.size() > 3 || (words.size() == 3 && !number(words[2], &ms))) {
            *failed = !fail("usage: wait TEXT [MS]");
            return true;
        }
        if (!Console::waitFor(words[1], ms)) {
            fail("wait timed out: " + words[1]);
            *failed = true;
        }
        return true;
    }
    return false;
}

// Conditions test the word count before they index a word, and number() inside a condition stores
// its value as a side effect. A known command with the wrong shape therefore falls through to the
// final error. Commands that start something return without waiting for its result.
bool runCommand(HeadlessFront &front, const std::vector<std::string> &words)
{
    if (words.empty())
        return true;
    const std::string &c = words[0];
    const std::size_t n = words.size();
    IServerSession *session = front.session();
    // Shared by the branches that take a number, not just refuse; it stays 0 when refuse has no
    // argument.
    int reason = 0;
    if (c == "call" && n == 2) {
        front.placeCall(words[1]);
    } else if (c == "sipcall" && (n == 2 || n == 3)) {
        // Without a second argument the first serves for both parameters.
        front.placeSipCall(words[1], n == 3 ? words[2] : words[1]);
    } else if (c == "accept" && n == 1) {
        front.accept();
    } else if (c == "refuse" && (n == 1 || (n == 2 && number(words[1], &reason)))) {
        front.refuse(reason);
    } else if (c == "cancel" && n == 1) {
        front.cancel();
    } else if (c == "chat" && n >= 2) {
        std::string text = words[1];
        for (std::size_t i = 2; i < n; ++i)
            text += " " + words[i];
        front.chat(text);
    } else if (c == "chatto" && n >= 3) {
        std::string text = words[2];
        for (std::size_t i = 3; i < n; ++i)
            text += " " + words[i];
        front.send_chat_message(words[1].c_str(), text.c_str());
    } else if (c == "sendfile" && (n == 2 || n == 3)) {
        if (!ClientFiles::instance().send(front, QString::fromStdString(words[1]), n == 3 ? words[2] : ""))
            return fail("cannot send " + words[1]);
    } else if (c == "cancelfile" && n == 1) {
        if (!ClientFiles::instance().cancel())
            return fail("no file being sent");
    } else if (c == "dtmf" && n == 2 && number(words[1], &reason)) {
        Ckorvan::send_dtmf_digit(reason);
    } else if (c == "kick" && n == 2) {
        Console::line("kick " + quoted(words[1].c_str()) + " "
                      + std::to_string(front.kick_off_participant(words[1].c_str())));
    } else if (c == "hangup" && n == 1) {
        front.hangup();
    } else if (c == "eject" && n == 1 && session) {
        // The session test is part of the condition, so eject without a session ends in the
        // unknown-command error.
        session->eject();
    } else if (c == "members" && n == 1) {
        front.printMembers();
    } else if (c == "status" && n >= 2) {
        std::vector<const char *> contacts;
        for (std::size_t i = 1; i < n; ++i)
            contacts.push_back(words[i].c_str());
        // The list ends with a null pointer, as no count is passed; the other entries point into
        // words, which outlives this call.
        contacts.push_back(nullptr);
        front.send_status_update(contacts.data(), true, Ckorvan::inConnection(), false, false);
    } else if (c == "hand" && n == 2 && (words[1] == "up" || words[1] == "down")) {
        front.send_handraise(words[1] == "up", false);
    } else if (c == "audio" && n == 2 && (words[1] == "on" || words[1] == "off")) {
        if ((words[1] == "on" ? front.start_own_audio() : front.stop_own_audio()) != 0)
            return fail("audio not allowed");
    } else if (c == "audiobytes" && n == 1) {
        printAudioBytes();
    } else if (c == "drops" && n == 1) {
        char figures[160];
        Console::line(std::string("drops ") + mediadrops::summary(figures, int(sizeof figures)));
    } else if (c == "speechcount" && n == 1) {
        ClientAudio::printSpeechCounts();
    } else if (c == "videocount" && n == 1) {
        if (ClientVideo *video = ClientVideo::instance())
            video->printCounts();
    } else if (c == "links" && n == 1) {
        printLinks();
    } else if (c == "droplink" && n == 2) {
        return dropLink(words[1]);
    } else if (c == "speech" && (n == 2 || n == 3) && number(words[1], &reason) && reason <= 10000) {
        int spacing = 0;
        if (n == 3 && (!number(words[2], &spacing) || spacing > 10000))
            return fail("usage: speech N [MS]");
        sendSpeech(reason, spacing);
    } else if (c == "quality" && n == 2 && number(words[1], &reason) && reason <= 4) {
        // Connection quality to every member, as the front's 3-second timer sends it.
        unsigned char m[msg::kHeaderBytes];
        msg::writeHeader(m, msg::kConnectionQuality, crc_of_num(0), uint32_t(reason));
        send_data(m, sizeof m, false, false);
    } else if (c == "video" && ((n == 2 && (words[1] == "on" || words[1] == "off")) || (n == 4 && words[1] == "on"))) {
        return videoCommand(front, words);
    } else if (c == "share" && n == 1) {
        if (!ClientSharing::share(front))
            return fail("nothing to share (no display)");
        Console::line("sharing the desktop");
    } else if (c == "unshare" && n == 1) {
        ClientSharing::unshare(front);
    } else if (c == "control" && n == 3 && (words[2] == "on" || words[2] == "off")) {
        const int r = words[2] == "on" ? front.EnableControl(words[1].c_str()) : front.DisableControl(words[1].c_str());
        Console::line("control " + quoted(words[1].c_str()) + " " + std::to_string(r));
    } else if (c == "input" && n == 4) {
        // Remote input for a member's shared application: kind, x, y (signed).
        char *e1 = nullptr, *e2 = nullptr, *e3 = nullptr;
        // Parsed directly because number() refuses negative values, which coordinates may have.
        const long kind = std::strtol(words[1].c_str(), &e1, 10);
        const long x = std::strtol(words[2].c_str(), &e2, 10);
        const long y = std::strtol(words[3].c_str(), &e3, 10);
        if (*e1 || *e2 || *e3 || kind < 0 || kind > 255 || y < -32768 || y > 65535)
            return fail("usage: input KIND X Y");
        sendMessage(int(kind), 0, int(x), int(y));
    } else if (c == "echo") {
        std::string text;
        for (std::size_t i = 1; i < n; ++i)
            text += (i > 1 ? " " : "") + words[i];
        Console::line(text);
    } else if (c == "quit" && n == 1) {
        QCoreApplication::quit();
    } else {
        return fail("unknown command or arguments: " + c);
    }
    return true;
}

} // namespace brevo
