/*
 * Stores an incoming file in three steps: start() checks the announcement and opens a partial
 * file, data() appends blocks, and finish() gives the file its final name. An open descriptor in
 * m_fd marks a running transfer, and there is one at a time. Each way out closes the descriptor,
 * removes the partial name and calls reset(), after which the object can take the next file.
 */
#include "FileReceiver.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr int kMaxUniqueTries = 10000;

// lstat does not follow links, so a dangling symbolic link counts as a taken name. Any error but
// ENOENT also counts as taken, as the name is then not known to be free.
bool exists(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 || errno != ENOENT;
}

// Cuts `bytes` to at most `limit` bytes without splitting a UTF-8 character.
QByteArray cutUtf8(const QByteArray &bytes, int limit)
{
    if (bytes.size() <= limit)
        return bytes;
    // bytes[n] is the first byte cut off; while it is a continuation byte the cut would split a
    // character. A one-byte letter followed by a two-byte one, cut to 2, steps back to 1 and keeps
    // the first letter.
    int n = limit;
    while (n > 0 && (static_cast<unsigned char>(bytes[n]) & 0xC0) == 0x80)
        --n;
    return bytes.left(n);
}

// The k-th candidate for `name`: the name itself, then "stem (k).ext",
// shortened in the stem so that it stays a valid file name length.
QByteArray candidate(const QByteArray &name, int k)
{
    if (k == 0)
        return name;
    // Only the last dot splits: "a.tar.gz" with k = 2 becomes "a.tar (2).gz".
    const int dot = name.lastIndexOf('.');
    const bool hasExt = dot > 0;
    const QByteArray ext = hasExt ? name.mid(dot) : QByteArray();
    const QByteArray tag = " (" + QByteArray::number(k) + ")";
    QByteArray stem = hasExt ? name.left(dot) : name;
    // With " (1)" and ".txt" the stem may keep 255 - 4 - 4 = 247 bytes.
    const int room = FileReceiver::kMaxNameBytes - tag.size() - ext.size();
    stem = cutUtf8(stem, room > 0 ? room : 0);
    return (stem + tag + ext).left(FileReceiver::kMaxNameBytes);
}

bool writeAll(int fd, const unsigned char *p, int n)
{
    // write may take only part of the data or be interrupted by a signal; both continue the loop.
    // A result of 0 counts as failure, so the loop cannot spin.
    while (n > 0) {
        const ssize_t w = ::write(fd, p, size_t(n));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= int(w);
    }
    return true;
}

} // namespace

FileReceiver::FileReceiver(QString folder) : m_folder(std::move(folder)) {}

FileReceiver::~FileReceiver()
{
    abandon();
}

QByteArray FileReceiver::safeName(const QByteArray &received)
{
    const QByteArray name = received.mid(received.lastIndexOf('/') + 1);
    // A leading dot hides the file (and names ones like ".bashrc").
    if (name.isEmpty() || name.startsWith('.') || name.size() > kMaxNameBytes)
        return {};
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            return {};
    }
    // Format characters (bidirectional controls, invisible joiners) make a
    // name show as another: "invoice\u202Etxt.exe" reads "invoiceexe.txt".
    for (uint c : QString::fromUtf8(name).toUcs4())
        if (QChar::category(c) == QChar::Other_Format)
            return {};
    return name;
}

bool FileReceiver::leavesReserve(int64_t size, uint64_t freeBytes, uint64_t totalBytes)
{
    // On a file system of 10 GiB the reserve is 0.5 GiB, so 2 GiB free admit a file of up to 1.5
    // GiB. The reserve is compared first because the unsigned subtraction would wrap below zero.
    const uint64_t reserve = std::min<uint64_t>(uint64_t(kReserveBytes), totalBytes / 20);
    return size >= 0 && freeBytes >= reserve && uint64_t(size) <= freeBytes - reserve;
}

// All checks come before the members are set, so a refused announcement leaves the object idle.
FileReceiver::Start FileReceiver::start(int sender, const QByteArray &fileName, int64_t size)
{
    if (active())
        return Start::Busy;
    if (size < 0)
        return Start::BadSize;
    const QByteArray name = safeName(fileName);
    if (name.isEmpty())
        return Start::BadName;
    if (!QDir().mkpath(m_folder))
        return Start::CannotWrite;
    const QByteArray dir = QFile::encodeName(QDir(m_folder).absolutePath()) + '/';
    struct statvfs fs;
    if (::statvfs(dir.constData(), &fs) != 0)
        return Start::CannotWrite;
    if (!leavesReserve(size, uint64_t(fs.f_bavail) * fs.f_frsize, uint64_t(fs.f_blocks) * fs.f_frsize))
        return Start::NoSpace;
    // The partial file lies in the target folder because a hard link cannot cross file systems.
    // mkostemp writes the chosen name into `partial`. safeName refuses a leading dot, so no
    // received name can equal it.
    QByteArray partial = dir + ".brevonix-recv-XXXXXX";
    const int fd = ::mkostemp(partial.data(), O_CLOEXEC);
    if (fd < 0)
        return Start::CannotWrite;
    m_fd = fd;
    m_sender = sender;
    m_size = size;
    m_position = 0;
    m_name = name;
    m_partialPath = partial;
    m_finalPath = dir + name;
    // A preliminary choice for path(); finish() tests again, since the name may be taken during
    // the transfer.
    for (int k = 0; k < kMaxUniqueTries && exists(m_finalPath); ++k)
        m_finalPath = dir + candidate(name, k + 1);
    // data() ignores empty blocks, so an empty file has to be finished here.
    if (size == 0)
        return finish() ? Start::Completed : Start::CannotWrite;
    return Start::Started;
}

FileReceiver::Data FileReceiver::data(int sender, const unsigned char *bytes, int length)
{
    if (!active() || sender != m_sender || !bytes || length <= 0)
        return Data::Ignored;
    // With 100 bytes announced and 90 written, a block of 30 adds 10 and completes the file.
    const int n = int(std::min<int64_t>(length, m_size - m_position));
    if (!writeAll(m_fd, bytes, n)) {
        abandon();
        return Data::Failed;
    }
    m_position += n;
    if (m_position < m_size)
        return Data::Written;
    return finish() ? Data::Complete : Data::Failed;
}

bool FileReceiver::stop(int sender)
{
    if (!active() || sender != m_sender)
        return false;
    abandon();
    return true;
}

void FileReceiver::abandon()
{
    // Returning when idle also keeps the path of a completed file, which reset() would clear.
    if (!active())
        return;
    ::close(m_fd);
    ::unlink(m_partialPath.constData());
    reset();
}

// Gives the partial file its final name without ever replacing a file: a
// hard link fails when the name is taken, and the next free name is tried.
bool FileReceiver::finish()
{
    // Some write errors show only at close, so a failed close stores nothing. The descriptor is
    // given up either way.
    const bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    const QByteArray dir = m_partialPath.left(m_partialPath.lastIndexOf('/') + 1);
    bool stored = false;
    for (int k = 0; closed && k < kMaxUniqueTries && !stored; ++k) {
        const QByteArray target = k == 0 ? m_finalPath : dir + candidate(m_name, k);
        // The link gives the data a second name; the partial name is removed after the loop.
        if (::link(m_partialPath.constData(), target.constData()) == 0) {
            m_finalPath = target;
            stored = true;
        } else if (errno != EEXIST) {
            // A file system without hard links: rename onto a name seen free.
            if (!exists(target) && ::rename(m_partialPath.constData(), target.constData()) == 0) {
                m_finalPath = target;
                stored = true;
            } else if (!exists(target)) {
                // The name is free and yet neither call worked, so other names are not tried.
                break;
            }
        }
    }
    ::unlink(m_partialPath.constData());
    // reset() clears the path, so it is saved and put back on success; after a failure path() is
    // empty.
    const QByteArray finalPath = m_finalPath;
    reset();
    if (stored)
        m_finalPath = finalPath;
    return stored;
}

// Only forgets the transfer: callers must have closed the descriptor and removed the partial file
// before. The folder stays.
void FileReceiver::reset()
{
    m_fd = -1;
    m_sender = 0;
    m_size = 0;
    m_position = 0;
    m_name.clear();
    m_partialPath.clear();
    m_finalPath.clear();
}
