#include "FileSender.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <sys/stat.h>

int FileSender::chunkBytes(float kbps)
{
    if (kbps == 0.0f)
        return kUnlimitedChunkBytes;
    const float bytes = kbps * 1000.0f * 0.125f / 30.0f;
    if (!(bytes >= 1.0f)) // also negative and NaN: the smallest step
        return 1;
    if (bytes >= float(INT_MAX))
        return INT_MAX;
    return int(bytes);
}

FileSender::FileSender(Sink sink) : m_sink(std::move(sink)) {}

FileSender::~FileSender()
{
    close();
}

bool FileSender::open(const QString &path)
{
    close();
    std::FILE *f = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!f)
        return false;
    struct stat st;
    if (::fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(f);
        return false;
    }
    // Unbuffered: each piece is read when it is sent, so the size check below
    // sees the file as it is then.
    std::setvbuf(f, nullptr, _IONBF, 0);
    m_file = f;
    m_size = int64_t(st.st_size);
    m_position = 0;
    m_name = QFileInfo(path).fileName().toUtf8();
    if (!m_sink.start || m_sink.start(m_name, m_size) != 0) {
        close();
        return false;
    }
    return true;
}

bool FileSender::sendChunk(float kbps)
{
    if (!m_file)
        return false;
    if (m_sink.connected && !m_sink.connected()) {
        close();
        return false;
    }
    unsigned char piece[kPieceBytes];
    int64_t left = chunkBytes(kbps);
    while (left > 0 && m_position < m_size) {
        // Never more than announced, even when the file grew meanwhile.
        const size_t want = size_t(std::min<int64_t>({left, kPieceBytes, m_size - m_position}));
        const size_t got = std::fread(piece, 1, want, m_file);
        if (got == 0)
            break;
        if (m_sink.data)
            m_sink.data(piece, int(got));
        m_position += int64_t(got);
        left -= int64_t(got);
    }
    if (m_position >= m_size) {
        close();
        return false;
    }
    if (std::feof(m_file) || std::ferror(m_file)) {
        // The file shrank or cannot be read: the receiver would wait for the
        // rest for ever, so it is told to drop the file.
        cancel();
        return false;
    }
    return true;
}

void FileSender::cancel()
{
    if (!m_file)
        return;
    if (m_sink.stop)
        m_sink.stop();
    close();
}

void FileSender::close()
{
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
}
