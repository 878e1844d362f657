#pragma once
// The headless client's audio, switched on by --audio-in / --audio-out: the
// real audio hub on the named devices (empty = the system default) and one
// decoder per member. The devices start once the server has accepted the
// login, as the front starts them.

#include <QObject>
#include <QString>

#include <string>

struct ServiceFactory;
class Ckorvan;

namespace brevo {

class ClientAudio : public QObject
{
public:
    // A non-empty `tracePath` records the audio paths' timings from the
    // start on and writes them there at writeTrace().
    ClientAudio(const QString &inDevice, const QString &outDevice, const std::string &tracePath = {});

    // Before the engine is constructed. Every member's decoder is wrapped in
    // a counter of the speech messages it was given.
    static void addServices(ServiceFactory &factory);
    // "speech "NAME" N" for each member: the speech messages (18) its decoder
    // took; nothing for members without a counted decoder.
    static void printSpeechCounts();
    // GUI thread, after the login, once: selects and starts both directions
    // and prints "audio running in: NAME out: NAME" when both run.
    void start(Ckorvan &engine);
    // At the end of the run.
    void writeTrace();

private:
    void reportRunning();

    QString m_in;
    QString m_out;
    std::string m_tracePath;
    bool m_started = false;
    bool m_reported = false;
};

} // namespace brevo
