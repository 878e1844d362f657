#pragma once
// Test devices behind the hub's device interfaces, a message-18 catcher and
// the Qt application the hub's queued calls need.

#include "audio/CAudioIO.h"
#include "audio/IPlatformAudio.h"

#include <QCoreApplication>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace hubtest {

inline QCoreApplication *app()
{
    static int argc = 1;
    static char name[] = "audio_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *a = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return a ? a : static_cast<QCoreApplication *>(QCoreApplication::instance());
}

// A device with a settable device list. Selecting a listed name (or "" with
// a non-empty list) succeeds; starting succeeds unless `startFails`.
template <typename Interface>
class FakeDevice : public Interface
{
public:
    QStringList list{"dev A", "dev B"};
    QString current;
    bool running = false;
    bool startFails = false;
    int starts = 0;
    double vol = 0.0;

    QStringList getDevices() override { return list; }
    QString getCurrDevice() override { return current; }
    bool selectDevice(QString name) override
    {
        if (name.isEmpty()) {
            if (list.isEmpty())
                return false;
            current = list.first();
            return true;
        }
        if (!list.contains(name))
            return false;
        current = name;
        return true;
    }
    double getVolume() override { return running ? vol : 0.0; }
    bool setVolume(double v) override
    {
        if (!running)
            return false;
        vol = v;
        return true;
    }
    bool startAudio() override
    {
        ++starts;
        running = !startFails && !current.isEmpty();
        return running;
    }
    bool stopAudio() override
    {
        running = false;
        return true;
    }
};

using FakeIn = FakeDevice<IPlatformAudioIn>;
using FakeOut = FakeDevice<IPlatformAudioOut>;

// A hub on test devices; the pointers stay valid while the hub lives.
struct TestHub {
    FakeIn *in;
    FakeOut *out;
    std::unique_ptr<CAudioIO> hub;
    explicit TestHub(Ckorvan *engine = nullptr)
    {
        app();
        auto i = std::make_unique<FakeIn>();
        auto o = std::make_unique<FakeOut>();
        in = i.get();
        out = o.get();
        hub = std::make_unique<CAudioIO>(nullptr, engine, std::move(i), std::move(o));
    }
};

// Collects what the capture path sends, while installed.
class SentMessages
{
public:
    SentMessages() { setAudioSender(&SentMessages::record); }
    ~SentMessages()
    {
        setAudioSender(nullptr);
        std::lock_guard<std::mutex> lock(mutex());
        store().clear();
    }
    std::vector<std::string> all() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        return store();
    }

private:
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string> &store()
    {
        static std::vector<std::string> s;
        return s;
    }
    static void record(const char *message, int length)
    {
        std::lock_guard<std::mutex> lock(mutex());
        store().emplace_back(message, size_t(length));
    }
};

inline uint32_t word(const std::string &m, int at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | uint8_t(m[size_t(at + i)]);
    return v;
}

} // namespace hubtest
