#pragma once
// Files for the headless client: the one incoming transfer written into the
// folder for received files, and one outgoing transfer paced by the total
// send rate on the GUI thread's timer, so that commands (a cancel) still run
// between its chunks.

#include "FileReceiver.h"
#include "FileSender.h"

#include <QString>

#include <memory>
#include <mutex>
#include <string>

class Ckorvan;

namespace brevo {

class ClientFiles
{
public:
    static ClientFiles &instance();

    void setFolder(const QString &folder);

    // ---- receiving, on the network thread (the engine's file events)
    void started(int slot, const char *fileName, int size);
    void data(int slot, const unsigned char *bytes, int length);
    void stopped(int slot);
    // The sender left, or the conference ended: nothing partial is kept.
    void memberLeft(int slot);
    void conferenceEnded();

    // ---- sending, on the GUI thread
    // Announces `path` to `to` (empty: every member) and sends it chunk by
    // chunk; false when it cannot be read or a transfer is running.
    bool send(Ckorvan &engine, const QString &path, const std::string &to);
    // Tells the receiver to drop the file; false when none is being sent.
    bool cancel();

private:
    void tick(unsigned serial);

    std::mutex m_mutex; // guards m_receiver
    std::unique_ptr<FileReceiver> m_receiver;
    QString m_folder;
    // GUI thread only.
    std::unique_ptr<FileSender> m_sender;
    unsigned m_serial = 0;
};

} // namespace brevo
