/*
 * Implements the process-wide helpers. The clock and the sound player each sit behind an atomic
 * pointer, where null means the built-in system version, so a replacement can be swapped in while
 * other threads read it. The wait alternates between running events and short sleeps, and the
 * address classifier counts characters and then tests the classes in a fixed order.
 */
#include "Helper.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSemaphore>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <ctime>

// ---- media clock ---------------------------------------------------------

namespace {
std::atomic<MediaClock *> g_clock{nullptr};
}

MediaClock *setMediaClock(MediaClock *clock)
{
    // Null comes back when no replacement was installed; passing it in again restores the system
    // clock.
    return g_clock.exchange(clock);
}

uint32_t systemTimeGetTime()
{
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return 0xFFFFFFFFu;
    // Unsigned arithmetic wraps at 2^32, and cutting the seconds to 32 bits first does not change
    // the result: 4294967 s and 296 ms give 0.
    return static_cast<uint32_t>(ts.tv_sec) * 1000u + static_cast<uint32_t>(ts.tv_nsec / 1000000);
}

uint32_t timeGetTime()
{
    if (MediaClock *c = g_clock.load(std::memory_order_acquire))
        return c->nowMs();
    return systemTimeGetTime();
}

// ---- waiting on the GUI thread ------------------------------------------

bool eventLoopWait(int ms, QSemaphore *semaphore)
{
    QElapsedTimer timer;
    timer.start();
    // Only the main thread may run the application's events. Elsewhere (or
    // without an application) this is a caller's mistake: say so and wait
    // plainly instead of running another thread's events.
    if (!qApp || qApp->thread() != QThread::currentThread()) {
        std::fputs("WARNING: eventLoopWait called outside the main thread; waiting without events\n", stdout);
        std::fflush(stdout);
        // A negative timeout would make tryAcquire wait for ever, so it is raised to 0.
        if (semaphore)
            return semaphore->tryAcquire(1, ms > 0 ? ms : 0);
        if (ms > 0)
            QThread::msleep(static_cast<unsigned long>(ms));
        return false;
    }
    if (!semaphore) {
        while (timer.elapsed() < ms) {
            // processEvents returns early once no events are pending, so the loop sleeps 10 ms a
            // round to spare the processor. With ms = 100 and 30 ms gone, events get at most 60
            // ms; in the last 10 ms only the sleep is left.
            int slice = ms - 10 - static_cast<int>(timer.elapsed());
            if (slice > 0)
                QCoreApplication::processEvents(QEventLoop::AllEvents, slice);
            QThread::msleep(10);
        }
        return false;
    }
    // A unit that is already free is taken before events run. This first try may wait 10 ms even
    // when ms is 0.
    if (semaphore->tryAcquire(1, 10))
        return true;
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The wait for the semaphore also serves as the pause between event rounds. The unit may
        // come from another thread or from a handler that processEvents has just run.
        if (semaphore->tryAcquire(1, 10))
            return true;
    }
    return false;
}

// ---- sounds ---------------------------------------------------------------

namespace {
SystemSoundPlayer g_systemPlayer;
std::atomic<SoundPlayer *> g_player{nullptr};

// A resource file cannot be handed to an external player as it is; it is
// copied once into the per-user cache and played from there.
QString playableFile(const QString &path, QFileDevice::FileError *error)
{
    *error = QFileDevice::NoError;
    if (QFileInfo(path).isAbsolute())
        return path;
    const QString resource = QStringLiteral(":/") + path;
    if (QFile::exists(resource)) {
        QString cacheDir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        if (cacheDir.isEmpty())
            cacheDir = QDir::tempPath();
        const QString target = cacheDir + QStringLiteral("/") + path;
        if (!QFile::exists(target)) {
            // The path may hold a folder, such as sounds/, and QFile::copy does not create
            // folders.
            QDir().mkpath(QFileInfo(target).absolutePath());
            QFile in(resource);
            if (!in.copy(target)) {
                *error = in.error();
                return QString();
            }
        }
        return target;
    }
    // applicationDirPath needs an application object; without one the current folder is used.
    QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return dir + QStringLiteral("/") + path;
}
} // namespace

void SystemSoundPlayer::play(const QString &path)
{
    QFileDevice::FileError error;
    QString file = playableFile(path, &error);
    if (error == QFileDevice::NoError) {
        // Opened only to find out whether it can be read: the detached player's own failure would
        // not be seen here.
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            error = f.error();
    }
    if (error != QFileDevice::NoError) {
        std::printf("Failed to load sound \"%s\" error: %d\n", path.toLocal8Bit().constData(), int(error));
        std::fflush(stdout);
        return;
    }
    if (!QProcess::startDetached(QStringLiteral("paplay"), {file})) {
        std::printf("Failed to load sound \"%s\" error: %d\n", path.toLocal8Bit().constData(), -1);
        std::fflush(stdout);
    }
}

SoundPlayer *setSoundPlayer(SoundPlayer *player)
{
    SoundPlayer *old = g_player.exchange(player);
    // Unlike setMediaClock, this never returns null, so the result can be used directly or passed
    // back to restore the earlier player.
    return old ? old : &g_systemPlayer;
}

void play_sound(const QString &path)
{
    SoundPlayer *p = g_player.load(std::memory_order_acquire);
    (p ? p : &g_systemPlayer)->play(path);
}

void MyPlaySound(const QString &name)
{
    play_sound(QStringLiteral("sounds/") + name);
}

void MyPlaySound(int code)
{
    MyPlaySound(QStringLiteral("dtmf-%1.wav").arg(code));
}

// ---- typed addresses ----------------------------------------------------

int whatis_addr(const char *text)
{
    if (!text)
        return ADDR_NONE;
    int letters = 0, digits = 0, spaces = 0, dashes = 0, dots = 0, colons = 0, ats = 0;
    long lastDot = -1, lastAt = -1;
    for (long i = 0; text[i]; ++i) {
        // Unsigned, so bytes above 127 stay positive. They match no class and are not counted.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            ++letters;
        else if (c >= '0' && c <= '9')
            ++digits;
        else if (c == ' ')
            ++spaces;
        else if (c == '-')
            ++dashes;
        else if (c == '.') {
            ++dots;
            lastDot = i;
        } else if (c == ':')
            ++colons;
        else if (c == '@') {
            ++ats;
            lastAt = i;
        }
    }
    if (ats == 1 && dots > 0 && lastDot > lastAt && spaces == 0 && colons == 0)
        return ADDR_EMAIL;
    if (letters == 0 && digits == 0 && ats == 0)
        return ADDR_OTHER;
    // Dots, colons and spaces do not matter here, so a host name without digits is a name too.
    if (letters > 0 && digits == 0 && ats == 0)
        return ADDR_NAME;
    if (digits > 0 && dots == 3 && letters == 0 && ats == 0 && spaces == 0 && dashes == 0) {
        if (colons == 0)
            return ADDR_IPV4;
        if (colons == 1)
            return ADDR_IPV4_PORT;
    }
    // Letters are allowed, as in 2001:db8::1. This must come before the number test, which ignores
    // colons and would take 1:2:3.
    if (digits > 0 && colons >= 2 && dots == 0 && ats == 0 && spaces == 0 && dashes == 0)
        return ADDR_IPV6;
    if (digits > 0 && letters == 0 && ats == 0 && dots == 0 && spaces == 0)
        return ADDR_NUMBER;
    return ADDR_OTHER;
}
