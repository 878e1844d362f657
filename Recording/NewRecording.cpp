#include "NewRecording.h"

#include "AVI.h"
#include "AudioMixer.h"

#include "video/ColorConv.h"

#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QQuickWindow>
#include <QStandardPaths>

#include <cstdio>

namespace {

std::mutex g_lastNameMutex; // guards g_lastName
QString g_lastName;

constexpr int kNameLimit = 120; // UTF-8 bytes of the name part of a file name

int roundUp16(int d) { return d <= 0 ? 16 : ((d - 1) / 16 + 1) * 16; }

// A name from the conference becomes one harmless path component: no
// separators, no control characters, no "..", bounded length.
QString cleanName(const QString &name)
{
    QString out;
    for (const QChar c : name) {
        if (c == '/' || c == '\\' || c == ':' || c.category() == QChar::Other_Control)
            out += '_';
        else
            out += c;
    }
    while (out.contains(QLatin1String("..")))
        out.replace(QLatin1String(".."), QLatin1String("."));
    while (out.toUtf8().size() > kNameLimit)
        out.chop(out.size() >= 2 && out.at(out.size() - 1).isLowSurrogate() ? 2 : 1);
    return out;
}

} // namespace

NewRecording::NewRecording(const QString &name, QQuickWindow *window, const QString &saveDir, GrabFunction grab)
    : m_window(window), m_grab(std::move(grab))
{
    initColorLUT();
    const QString folder = recordingsPath(saveDir);
    if (!QDir().mkpath(folder))
        std::fprintf(stderr, "WARNING: cannot create the recordings folder %s\n", qPrintable(folder));
    const QString base = fileNameFor(name, QDateTime::currentDateTime());
    QString file = base;
    // Never the name of an existing file: a second recording in the same
    // second gets a number.
    for (int n = 2; QFile::exists(folder + file) && n < 1000; ++n)
        file = base.left(base.size() - 4) + QStringLiteral("-%1.mp4").arg(n);
    m_path = folder + file;
    {
        std::lock_guard<std::mutex> lock(g_lastNameMutex);
        g_lastName = file;
    }
    if (m_window) {
        m_width = roundUp16(m_window->width());
        m_height = roundUp16(m_window->height());
    } else {
        std::fprintf(stderr, "WARNING: no window to record\n");
    }
    start(QThread::HighPriority);
}

NewRecording::~NewRecording()
{
    {
        std::lock_guard<std::mutex> lock(m_grabMutex);
        m_stop = true;
    }
    m_grabCv.notify_all();
    {
        std::lock_guard<std::mutex> lock(m_blockMutex);
        ++m_pendingBlocks;
    }
    m_blockCv.notify_all();
    requestInterruption();
    // The thread never waits for this (GUI) thread once the stop flag is
    // set, so it ends within the first wait. It is never ended by force: cut
    // off in the middle of a write it would leave the file broken.
    if (!wait(100)) {
        quit();
        if (!wait(1000)) {
            std::fprintf(stderr, "WARNING: the recording thread did not end within 1100 ms; waiting for it\n");
            wait();
        }
    }
    if (m_avi && m_avi->isOpen() && !m_avi->finish())
        std::fprintf(stderr, "WARNING: the recording %s is incomplete\n", qPrintable(m_path));
}

QString NewRecording::recordingsPath(const QString &saveDir)
{
    QString dir = saveDir;
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return dir + QStringLiteral("/My Brevonix Recordings/");
}

QString NewRecording::lastFileName()
{
    std::lock_guard<std::mutex> lock(g_lastNameMutex);
    return g_lastName;
}

QString NewRecording::fileNameFor(const QString &name, const QDateTime &when)
{
    const QString stamp = when.toString(QStringLiteral("yyyy-MM-dd_hh-mm-ss"));
    const QString clean = cleanName(name);
    return stamp + (clean.isEmpty() ? QStringLiteral("_all-in-one") : QStringLiteral("_") + clean) +
           QStringLiteral(".mp4");
}

void NewRecording::audioFrame(unsigned char *data, int length, int source)
{
    if (!m_stop && data && length > 0) {
        std::shared_ptr<AudioMixer> mixer;
        {
            std::lock_guard<std::mutex> lock(m_mixerMutex);
            mixer = m_mixer;
        }
        if (mixer)
            mixer->enqueueAudioPacket(reinterpret_cast<const short *>(data), length / 2, source);
    }
    if (source == 0) {
        {
            std::lock_guard<std::mutex> lock(m_blockMutex);
            ++m_pendingBlocks;
        }
        m_blockCv.notify_one();
    }
}

bool NewRecording::waitForBlock()
{
    std::unique_lock<std::mutex> lock(m_blockMutex);
    m_blockCv.wait(lock, [this] { return m_pendingBlocks > 0 || m_stop; });
    if (m_stop)
        return false;
    --m_pendingBlocks;
    return true;
}

bool NewRecording::tryTakeBlock()
{
    std::lock_guard<std::mutex> lock(m_blockMutex);
    if (m_pendingBlocks == 0)
        return false;
    --m_pendingBlocks;
    return true;
}

void NewRecording::run()
{
    const size_t pictureBytes = size_t(m_width) * size_t(m_height) * 3 / 2;
    m_buffer.assign(pictureBytes, 0);
    m_audio.assign(kBlockSamples, 0);
    auto avi = m_window ? std::make_shared<AVI>(QFile::encodeName(m_path).constData(), m_width, m_height) : nullptr;
    auto mixer = std::make_shared<AudioMixer>();
    m_avi = avi;
    {
        std::lock_guard<std::mutex> lock(m_mixerMutex);
        m_mixer = mixer;
    }
    {
        // Blocks that came before the mixer existed are not recorded.
        std::lock_guard<std::mutex> lock(m_blockMutex);
        m_pendingBlocks = 0;
        m_ready = true;
    }
    while (!m_stop) {
        if (!waitForBlock())
            break;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            recordBlock(true);
        }
        // Behind: the pending blocks follow at once, re-using the last picture,
        // so that the sound never loses a block.
        while (tryTakeBlock()) {
            if (m_stop)
                return;
            std::lock_guard<std::mutex> lock(m_mutex);
            recordBlock(false);
        }
    }
}

void NewRecording::recordBlock(bool newPicture)
{
    if (m_blocks % 2 == 0) {
        if (newPicture && grabOnGuiThread()) {
            drawCursor();
            convertFrame();
        }
        if (m_avi && m_buffer.size() >= size_t(m_width) * size_t(m_height) * 3 / 2)
            m_avi->saveVideo(m_buffer.data(), int(m_buffer.size()));
    }
    std::shared_ptr<AudioMixer> mixer;
    {
        std::lock_guard<std::mutex> lock(m_mixerMutex);
        mixer = m_mixer;
    }
    mixer->dequeueAudioPacket(m_audio.data());
    if (m_avi)
        m_avi->saveAudio(m_audio.data(), kBlockSamples);
    ++m_blocks;
}

bool NewRecording::grabOnGuiThread()
{
    {
        std::lock_guard<std::mutex> lock(m_grabMutex);
        if (m_stop)
            return false;
        m_grabPending = true;
        m_grabDone = false;
    }
    // Queued to this object, which lives on the GUI thread: a call still
    // waiting when the object goes away is dropped by Qt.
    QMetaObject::invokeMethod(this, "grabVideoFrame", Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(m_grabMutex);
    m_grabCv.wait(lock, [this] { return m_grabDone || m_stop; });
    m_grabPending = false;
    return m_grabDone && !m_stop && !m_grabImage.isNull();
}

void NewRecording::grabVideoFrame()
{
    Q_ASSERT(QThread::currentThread() == thread());
    {
        std::lock_guard<std::mutex> lock(m_grabMutex);
        if (!m_grabPending || m_stop)
            return;
    }
    QImage image;
    QImage cursorImage;
    QPoint hotSpot, inWindow;
    bool inside = false;
    if (QQuickWindow *w = m_window.data()) {
        Q_ASSERT(QThread::currentThread() == w->thread());
        image = m_grab ? m_grab(w) : w->grabWindow();
        // The window's geometry and cursor belong to the GUI thread, so they
        // are read here, together with the picture.
        const QCursor cursor = w->cursor();
        const QPoint pos = QCursor::pos(w->screen());
        const QRect g = w->geometry();
        inside = pos.x() >= g.left() && pos.x() <= g.left() + g.width() && pos.y() >= g.top() &&
                 pos.y() <= g.top() + g.height();
        inWindow = pos - g.topLeft();
        if (!cursor.pixmap().isNull()) {
            cursorImage = cursor.pixmap().toImage();
            hotSpot = cursor.hotSpot();
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_grabMutex);
        m_grabImage = image;
        m_cursorImage = cursorImage;
        m_cursorHotSpot = hotSpot;
        m_cursorInWindow = inWindow;
        m_cursorInside = inside;
        m_grabDone = true;
        ++m_grabs;
    }
    m_grabCv.notify_all();
}

void NewRecording::drawCursor()
{
    if (!m_cursorInside)
        return;
    static const QImage hand(QStringLiteral(":/icons/cursor-hand.png"));
    QPainter painter(&m_grabImage);
    const QPoint at = m_cursorInWindow;
    if (m_cursorImage.isNull()) {
        // A standard shape has no picture of its own: the program's hand.
        if (!hand.isNull())
            painter.drawImage(at - QPoint(9, 1), hand);
    } else {
        painter.drawImage(at - m_cursorHotSpot, m_cursorImage);
    }
}

void NewRecording::convertFrame()
{
    QImage picture = m_grabImage.convertToFormat(QImage::Format_RGB32);
    if (picture.width() != m_width || picture.height() != m_height) {
        // Scaled into the recording size; the uncovered right or bottom part
        // stays black.
        QImage scaled = picture.scaled(m_width, m_height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        picture = QImage(m_width, m_height, QImage::Format_RGB32);
        picture.fill(Qt::black);
        QPainter painter(&picture);
        painter.drawImage(0, 0, scaled);
    }
    // QImage::Format_RGB32 lies in memory as B, G, R, x; its rows have no
    // padding at these widths (multiples of 16).
    colorConvBGR32toYUV420(m_buffer.data(), m_width, m_height, 0, 0, picture.constBits(), m_width, m_height);
}
