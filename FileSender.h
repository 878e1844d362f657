#pragma once
// Sends one local file to a member (or to every member) in chunks paced by
// the total send rate: one chunk per 40 ms pause, each chunk sent in pieces
// of at most 960 bytes, so a transfer takes about 5/6 of the rate.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <functional>

class FileSender
{
public:
    static constexpr int kPieceBytes = 960;
    static constexpr int kPauseMs = 40;
    // Chunk when the rate is 0 (not limited).
    static constexpr int kUnlimitedChunkBytes = 5833;

    // Bytes sent per pause at `kbps`: kbps x 1000 / 8 / 30, truncated. A rate
    // of 0 is not limited; one that gives no whole byte (or is not a number)
    // sends one byte a step, so the transfer never stalls.
    static int chunkBytes(float kbps);

    // Where the transfer's messages go (the engine's file operations, with
    // the receiver's name already bound). Results: 0 sent.
    struct Sink {
        std::function<int(const QByteArray &fileName, int64_t size)> start;
        std::function<int(const unsigned char *data, int length)> data;
        std::function<int()> stop;
        // False once no other member is in the conference.
        std::function<bool()> connected;
    };

    explicit FileSender(Sink sink);
    ~FileSender();
    FileSender(const FileSender &) = delete;
    FileSender &operator=(const FileSender &) = delete;

    // Opens the file and announces it; false when it cannot be read.
    bool open(const QString &path);
    // Sends the next chunk at `kbps`; false when nothing is left to send
    // (the end was reached, the transfer was cancelled, or the conference
    // emptied). The caller pauses kPauseMs between calls.
    bool sendChunk(float kbps);
    // Tells the receiver to drop the file and ends the transfer.
    void cancel();

    bool finished() const { return !m_file; }
    // Every announced byte has been sent (at once for an empty file).
    bool atEnd() const { return m_position >= m_size; }
    int64_t size() const { return m_size; }
    int64_t position() const { return m_position; }
    QByteArray fileName() const { return m_name; }

private:
    void close();

    Sink m_sink;
    std::FILE *m_file = nullptr;
    int64_t m_size = 0;
    int64_t m_position = 0;
    QByteArray m_name;
};
