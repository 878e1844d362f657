/*
 * The doubles stand in for engine services, mostly by noting each call as text in a CallLog and
 * returning a fixed answer, so that a test can compare the entries afterwards. ScopedServices
 * holds the settings, shell and sharing doubles itself and makes the others on demand through the
 * factory. FakeSoundPlayer is separate and installs itself.
 */
#pragma once
// Recording test doubles of the services the engine needs of the layers above
// it, and a fixture object that installs them (factory and globals) for its
// lifetime.

#include "Helper.h"
#include "engine/Ckorvan.h"
#include "engine/services/ServiceFactory.h"

#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A thread-safe list of what a double was asked.
class CallLog
{
public:
    void add(std::string entry)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(std::move(entry));
    }
    // Returns a copy, so the caller can walk through it while other threads go on adding entries.
    std::vector<std::string> entries() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

class FakeCamera : public ICameraFront
{
};

class FakeEncoderSession : public IEncoderSession
{
public:
    FakeEncoderSession(int stream, float kbps, float fps) : stream(stream), kbps(kbps), fps(fps) {}
    ThreadMessaging &messaging() override { return queue; }
    void start() override { log.add("start"); }
    void setOverlayText(const QString &text) override { log.add("overlay " + text.toStdString()); }
    void setOverlayEnabled(bool on) override { log.add(on ? "overlay on" : "overlay off"); }
    // Drains the queue: every command posted so far, oldest first.
    std::vector<ThreadMessage> drain()
    {
        // A second call yields only what was posted since the first, so a test can check the
        // commands step by step.
        std::vector<ThreadMessage> out;
        ThreadMessage m;
        while (queue.receiveMessage(&m))
            out.push_back(m);
        return out;
    }
    const int stream;
    const float kbps;
    const float fps;
    ThreadMessaging queue;
    CallLog log;
};

class FakeDecoderSession : public IDecoderSession
{
public:
    FakeDecoderSession(int stream, int slot) : m_stream(stream), m_slot(slot) {}
    // The flag has its own shared allocation, so a copy of the pointer stays readable after the
    // session is destroyed.
    ~FakeDecoderSession() override { alive->store(false); }
    ThreadMessaging &messaging() override { return queue; }
    void start() override { log.add("start"); }
    int stream() const override { return m_stream; }
    int slot() const override { return m_slot; }
    void close() override { log.add("close"); }
    // Frames are counted instead of logged, and neither the data nor its length is looked at, so
    // an empty frame counts as well.
    int PlayFrame(const uint8_t *, int length, int end, int time, int seq) override
    {
        frames.fetch_add(1);
        (void)length, (void)end, (void)time, (void)seq;
        return 0;
    }
    bool signal_max_bandwidth(int kbps) override
    {
        log.add("rate " + std::to_string(kbps));
        return true;
    }
    ThreadMessaging queue;
    CallLog log;
    std::atomic<int> frames{0};
    // Cleared by the destructor; tests keep a copy to see when it ran.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

private:
    int m_stream;
    int m_slot;
};

class FakeAudioReceiver : public IAudioReceiver
{
public:
    explicit FakeAudioReceiver(int slot) : slot(slot) {}
    // Both entry points add to the same total: 320 bytes here and 160 through AddSIPBuffer give
    // 480. The samples themselves are not read.
    void AddBuffer(unsigned char *, int length, unsigned short) override { bytes.fetch_add(length); }
    void AddSIPBuffer(unsigned char *, int length, unsigned short) override { bytes.fetch_add(length); }
    // Hands out the member array itself, 640 zero samples unless a test fills it. The pointer is
    // good only as long as the receiver lives.
    short *GetFrame() override { return frame; }
    int GetDelay() override { return 0; }
    const int slot;
    std::atomic<long> bytes{0};
    short frame[640] = {};
};

class FakeAudioHub : public IAudioHub
{
public:
    void setSpeechQuality(int q) override
    {
        // The entry is logged before lastQuality changes, so a test that sees the new value also
        // finds the entry. A lastQuality of -1 means that no quality has been set yet.
        log.add(std::to_string(q));
        lastQuality = q;
    }
    CallLog log;
    std::atomic<int> lastQuality{-1};
};

// Writes to a log it does not own, because its own destruction is one of the entries; the log must
// therefore outlive the session. A session that is started, stopped and deleted leaves "server
// created", "server start", "server stop" and "server deleted".
class FakeServerSession : public IServerSession
{
public:
    explicit FakeServerSession(CallLog *log) : m_log(log) { m_log->add("server created"); }
    ~FakeServerSession() override { m_log->add("server deleted"); }
    void start() override { m_log->add("server start"); }
    void stop() override { m_log->add("server stop"); }

private:
    CallLog *m_log;
};

class FakeSettings : public ISettings
{
public:
    QVariant value(const QString &key, const QVariant &def) const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // What decides is whether the key exists, not whether its value is valid: a key set to an
        // invalid QVariant returns that and not def.
        return values.contains(key) ? values.value(key) : def;
    }
    void set(const QString &key, const QVariant &v)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        values.insert(key, v);
    }
    // Answers a proxy's question for credentials (set before the session runs).
    std::function<void(const QNetworkProxy &, QAuthenticator *)> onProxyAuthentication;
    void proxyAuthentication(QNetworkProxy proxy, QAuthenticator *authenticator) override
    {
        // Called without m_mutex held, so the handler may use value and set. With no handler, the
        // authenticator is left as it came.
        if (onProxyAuthentication)
            onProxyAuthentication(proxy, authenticator);
    }

private:
    mutable std::mutex m_mutex;
    QVariantMap values;
};

class FakeShell : public IShell
{
public:
    void showFatalPopUp(const QString &caption, const QString &text) override
    {
        log.add("fatal " + caption.toStdString() + " | " + text.toStdString());
    }
    CallLog log;
};

class FakeSharing : public ISharing
{
public:
    void InitRecvPng() override { log.add("InitRecvPng"); }
    void SendIntra() override { log.add("SendIntra"); }
    void UnshareAll() override { log.add("UnshareAll"); }
    int read_png(const unsigned char *, int length) override
    {
        // Only the length is kept, so 12 bytes give "read_png 12" whatever they contain.
        log.add("read_png " + std::to_string(length));
        return 0;
    }
    void setMessage(const unsigned char *, int length) override { log.add("setMessage " + std::to_string(length)); }
    bool hasAppItem() const override { return false; }
    void setAppItemName(const QString &name) override { log.add("name " + name.toStdString()); }
    void setAppItemHasVideo(bool v) override { log.add(v ? "video on" : "video off"); }
    CallLog log;
};

class FakeRecorder : public IRecorder
{
public:
    void audioFrame(unsigned char *samples, int bytes, int source) override
    {
        // The entry reads source, then bytes, with a mark for missing samples: 640 bytes from
        // source 1 give "1:640", or "1:640:null" when samples is null.
        log.add(std::to_string(source) + ":" + std::to_string(bytes) + (samples ? "" : ":null"));
    }
    CallLog log;
};

// Installs itself on construction and puts the former player back on destruction. Where several
// exist, they must be destroyed in reverse order; otherwise the last to go would reinstall a
// player that no longer exists.
class FakeSoundPlayer : public SoundPlayer
{
public:
    FakeSoundPlayer() { m_previous = setSoundPlayer(this); }
    ~FakeSoundPlayer() override { setSoundPlayer(m_previous); }
    void play(const QString &path) override { log.add(path.toStdString()); }
    CallLog log;

private:
    SoundPlayer *m_previous = nullptr;
};

// Installs doubles for every service while it lives: the factory (with the
// created encoder and decoder sessions kept for inspection) and the globals
// settings, g_shell and win. The front is the test's own (m_korvan).
class ScopedServices
{
public:
    ScopedServices();
    ~ScopedServices();
    // The globals and the factory's functions point into this very object, and a copy would also
    // restore the saved values a second time.
    ScopedServices(const ScopedServices &) = delete;
    ScopedServices &operator=(const ScopedServices &) = delete;

    FakeSettings settingsDouble;
    FakeShell shell;
    FakeSharing sharing;
    CallLog serverLog;
    // Points to the newest hub, or null before the first one. This object does not own the hub, so
    // the pointer is good only while its receiver keeps it alive.
    std::atomic<FakeAudioHub *> lastHub{nullptr};
    // Every encoder session made through the factory, newest last.
    std::vector<std::shared_ptr<FakeEncoderSession>> encoders() const;
    std::atomic<int> encoderError{0}; // error the next encoder sessions report

private:
    // Guards m_encoders only; lastHub and encoderError are atomic, and serverLog has a lock of its
    // own.
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<FakeEncoderSession>> m_encoders;
    // These are filled in the constructor's initialiser list, before its body replaces the factory
    // and the globals.
    ServiceFactory m_previousFactory;
    ISettings *m_previousSettings;
    IShell *m_previousShell;
    ISharing *m_previousWin;
};

} // namespace testsupport
