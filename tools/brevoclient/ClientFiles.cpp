/*
 * Runs one incoming and one outgoing file transfer and prints their progress as console lines.
 * Incoming events go to a FileReceiver that is created at the first announcement and guarded by
 * the mutex. The outgoing side lives on the GUI thread without a lock: send() opens the file and
 * makes the first tick(), which sends a chunk and schedules the next through a timer. A serial
 * number ties a scheduled tick to its transfer, so cancel() and a new send() make older ticks
 * harmless.
 */
#include "ClientFiles.h"

#include "HeadlessFront.h"

#include "engine/Ckorvan.h"
#include "engine/FileSink.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTimer>

namespace brevo {

ClientFiles &ClientFiles::instance()
{
    // Built at the first call; the language makes that initialisation happen once even when two
    // threads arrive together.
    static ClientFiles files;
    return files;
}

void ClientFiles::setFolder(const QString &folder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_folder = folder;
}

void ClientFiles::started(int slot, const char *fileName, int size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The folder is fixed here, at the first announcement; a setFolder() call after that does not
    // reach the existing receiver.
    if (!m_receiver) {
        QString folder = m_folder;
        if (folder.isEmpty())
            folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                     + QStringLiteral("/My Brevonix Received Files");
        m_receiver = std::make_unique<FileReceiver>(folder);
    }
    switch (m_receiver->start(slot, QByteArray(fileName), size)) {
    case FileReceiver::Start::Started:
        Console::line("file receiving " + quoted(m_receiver->path().toUtf8().constData()) + " " + std::to_string(size));
        return;
    // The transfer is over at its announcement, with no data() call to follow, so the received
    // line is printed here with size 0.
    case FileReceiver::Start::Completed:
        Console::line("file received " + quoted(m_receiver->path().toUtf8().constData()) + " 0");
        return;
    case FileReceiver::Start::Busy:
        Console::line("file refused busy");
        return;
    case FileReceiver::Start::BadName:
        Console::line("file refused name " + quoted(fileName));
        return;
    case FileReceiver::Start::BadSize:
        Console::line("file refused size " + std::to_string(size));
        return;
    case FileReceiver::Start::NoSpace:
        Console::line("file refused space " + std::to_string(size));
        return;
    case FileReceiver::Start::CannotWrite:
        Console::line("file refused cannot write " + quoted(m_receiver->folder().toUtf8().constData()));
        return;
    }
}

void ClientFiles::data(int slot, const unsigned char *bytes, int length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_receiver)
        return;
    // Read before the chunk is handed over, so the completion line does not depend on what data()
    // leaves in the receiver.
    const int64_t size = m_receiver->size();
    const auto r = m_receiver->data(slot, bytes, length);
    if (r == FileReceiver::Data::Complete)
        Console::line("file received " + quoted(m_receiver->path().toUtf8().constData()) + " " + std::to_string(size));
    else if (r == FileReceiver::Data::Failed)
        Console::line("file failed");
}

void ClientFiles::stopped(int slot)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_receiver && m_receiver->stop(slot))
        Console::line("file dropped");
}

void ClientFiles::memberLeft(int slot)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A member other than the current sender may leave without disturbing the transfer.
    if (m_receiver && m_receiver->active() && m_receiver->sender() == slot) {
        m_receiver->abandon();
        Console::line("file dropped");
    }
}

void ClientFiles::conferenceEnded()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_receiver && m_receiver->active()) {
        m_receiver->abandon();
        Console::line("file dropped");
    }
}

bool ClientFiles::send(Ckorvan &engine, const QString &path, const std::string &to)
{
    if (m_sender && !m_sender->finished())
        return false;
    // Replaces a finished sender. If open() fails the new one is dropped again, so cancel() finds
    // nothing to stop.
    m_sender = std::make_unique<FileSender>(engineFileSink(engine, QByteArray::fromStdString(to)));
    if (!m_sender->open(path)) {
        m_sender.reset();
        return false;
    }
    Console::line("file sending " + quoted(m_sender->fileName().constData()) + " " + std::to_string(m_sender->size()));
    tick(++m_serial);
    return true;
}

bool ClientFiles::cancel()
{
    if (!m_sender || m_sender->finished())
        return false;
    ++m_serial; // the pending tick finds itself stale
    m_sender->cancel();
    Console::line("file cancelled " + quoted(m_sender->fileName().constData()));
    return true;
}

void ClientFiles::tick(unsigned serial)
{
    // Example: a tick scheduled with serial 1 fires after cancel() raised m_serial to 2, and
    // returns here without sending or rescheduling.
    if (serial != m_serial || !m_sender || m_sender->finished())
        return;
    // The rate is loaded again for each chunk, so a changed AS_kbps takes effect from the next
    // one.
    if (m_sender->sendChunk(AS_kbps.load())) {
        QTimer::singleShot(FileSender::kPauseMs, QCoreApplication::instance(), [this, serial] { tick(serial); });
        return;
    }
    // No further chunk follows: a position equal to the size means the whole file went out,
    // anything else is reported as an early end.
    if (m_sender->position() == m_sender->size())
        Console::line("file sent " + quoted(m_sender->fileName().constData()) + " " + std::to_string(m_sender->size()));
    else
        Console::line("file ended " + quoted(m_sender->fileName().constData()) + " at "
                      + std::to_string(m_sender->position()));
}

} // namespace brevo
