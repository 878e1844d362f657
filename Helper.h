#pragma once
// Small services shared by every layer: the media clock, a GUI-friendly wait,
// sound playback and the classification of typed addresses.

#include <QString>

#include <cstdint>

class QSemaphore;

// ---- media clock ---------------------------------------------------------

// Source of the millisecond media clock. The process uses the monotonic
// system clock unless a replacement is installed (tests install a test clock).
class MediaClock
{
public:
    virtual ~MediaClock() = default;
    virtual uint32_t nowMs() = 0;
};

// Installs a clock source (nullptr restores the system clock) and returns the
// previous one. The caller keeps the object alive while it is installed.
MediaClock *setMediaClock(MediaClock *clock);

// Milliseconds of the monotonic clock in unsigned 32-bit arithmetic: wraps
// about every 49.7 days, so compare times by difference. 0xFFFFFFFF when the
// clock cannot be read.
uint32_t timeGetTime();

// The system clock's reading, whatever clock source is installed.
uint32_t systemTimeGetTime();

// ---- waiting on the GUI thread ------------------------------------------

// Keeps the application's event loop running for `ms` milliseconds, or until
// one unit of `semaphore` (may be null) could be taken; true when it was.
// Main thread only: queued events, engine events included, run meanwhile.
bool eventLoopWait(int ms, QSemaphore *semaphore);

// ---- sounds ---------------------------------------------------------------

// Plays short alert sounds. One real implementation (SystemSoundPlayer) and
// test doubles that record what was asked.
class SoundPlayer
{
public:
    virtual ~SoundPlayer() = default;
    // `path` relative to the application's resources, e.g. "sounds/ring.wav".
    virtual void play(const QString &path) = 0;
};

// The Linux player: finds the file among the Qt resources (":/" + path) or
// beside the program, and hands it to the PulseAudio player without waiting.
// A file that cannot be loaded is reported on standard output only.
class SystemSoundPlayer : public SoundPlayer
{
public:
    void play(const QString &path) override;
};

// Installs the player used by play_sound (nullptr restores SystemSoundPlayer)
// and returns the previous one.
SoundPlayer *setSoundPlayer(SoundPlayer *player);

// Plays `path` through the installed player.
void play_sound(const QString &path);

// Plays "sounds/<name>".
void MyPlaySound(const QString &name);
// Plays the DTMF sound of `code`: "sounds/dtmf-<code>.wav".
void MyPlaySound(int code);

// ---- typed addresses ----------------------------------------------------

// Classes of whatis_addr. It counts characters; it is not an address parser.
enum AddrClass {
    ADDR_NONE = 0,
    ADDR_OTHER = 1,
    ADDR_EMAIL = 2,
    ADDR_NUMBER = 3,
    ADDR_IPV4 = 4,
    ADDR_IPV4_PORT = 5,
    ADDR_NAME = 6,
    ADDR_IPV6 = 7,
};

// Classifies a NUL-terminated text typed by the user (null gives 0).
int whatis_addr(const char *text);
