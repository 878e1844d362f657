#pragma once
// Writes the one file a member is sending to this client into the folder for
// received files. The sender's name for the file is never trusted as a path:
// only its last component is used, names that cannot be a plain file name are
// refused, an existing file is never replaced (a free name is chosen), the
// data go to a hidden partial file that is renamed only when the announced
// size has arrived, and a cancelled or abandoned transfer leaves nothing.

#include <QByteArray>
#include <QString>

#include <cstdint>

class FileReceiver
{
public:
    static constexpr int kMaxNameBytes = 255;

    enum class Start {
        Started,    // writing
        Completed,  // size 0: the empty file is already stored
        Busy,       // another transfer is running: announcement ignored
        BadName,    // refused file name
        BadSize,    // negative size
        NoSpace,    // it would leave less than the reserve free
        CannotWrite // the folder or the partial file could not be created
    };
    enum class Data {
        Ignored,  // no transfer, or from another sender
        Written,  // appended, more to come
        Complete, // the announced size arrived: the file has its final name
        Failed    // a write or the rename failed; nothing is kept
    };

    // `folder` is created on the first transfer when it is missing.
    explicit FileReceiver(QString folder);
    // An unfinished transfer is abandoned.
    ~FileReceiver();
    FileReceiver(const FileReceiver &) = delete;
    FileReceiver &operator=(const FileReceiver &) = delete;

    // The name a received file name is stored under (its last "/" component),
    // or an empty array when it is refused.
    static QByteArray safeName(const QByteArray &received);
    // Whether a file of `size` bytes leaves the reserve free on a file system
    // with `freeBytes` of `totalBytes` available: 1 GiB, or 5 % of the file
    // system where that is less. Other people's files never fill the disk.
    static constexpr int64_t kReserveBytes = int64_t(1) << 30;
    static bool leavesReserve(int64_t size, uint64_t freeBytes, uint64_t totalBytes);

    Start start(int sender, const QByteArray &fileName, int64_t size);
    // At most the announced size is written; bytes beyond it are dropped.
    Data data(int sender, const unsigned char *bytes, int length);
    // The sender cancelled: the partial file is removed. False when `sender`
    // runs no transfer.
    bool stop(int sender);
    // Drops a running transfer (its sender left), removing the partial file.
    void abandon();

    bool active() const { return m_fd >= 0; }
    int sender() const { return m_sender; }
    int64_t size() const { return m_size; }
    int64_t position() const { return m_position; }
    // The stored name's full path: during the transfer the name it will get,
    // afterwards the name it got.
    QString path() const { return QString::fromUtf8(m_finalPath); }
    QString folder() const { return m_folder; }

private:
    bool finish();
    void reset();

    QString m_folder;
    int m_fd = -1;
    int m_sender = 0;
    int64_t m_size = 0;
    int64_t m_position = 0;
    QByteArray m_name;        // the safe name as announced
    QByteArray m_partialPath; // hidden file the data go to
    QByteArray m_finalPath;
};
