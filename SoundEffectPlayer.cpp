/*
 * Turns each play request into its own QSoundEffect on the player's thread, driven from there by
 * signals. The effect starts when it reports Ready and is deleted once it stops playing or fails
 * to load.
 */
#include "SoundEffectPlayer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSoundEffect>
#include <QThread>

#include <cstdio>

SoundEffectPlayer::SoundEffectPlayer(QObject *parent) : QObject(parent)
{
}

QUrl SoundEffectPlayer::locate(const QString &path)
{
    if (QFileInfo(path).isAbsolute())
        return QUrl::fromLocalFile(path);
    // A resource wins over a file of the same name beside the program.
    if (QFileInfo::exists(QStringLiteral(":/") + path))
        return QUrl(QStringLiteral("qrc:/") + path);
    const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    return QUrl::fromLocalFile(dir + QLatin1Char('/') + path);
}

void SoundEffectPlayer::play(const QString &path)
{
    // The queued lambda holds its own copy of the path, because the caller's reference may be gone
    // when it runs.
    if (QThread::currentThread() == thread())
        playHere(path);
    else
        QMetaObject::invokeMethod(this, [this, path] { playHere(path); }, Qt::QueuedConnection);
}

void SoundEffectPlayer::playHere(const QString &path)
{
    const QUrl url = locate(path);
    auto report = [this, path](int status) {
        std::printf("Failed to load sound \"%s\" error: %d\n", path.toLocal8Bit().constData(), status);
        std::fflush(stdout);
        emit failed(path, status);
    };
    // Only real files are checked here; a qrc URL is not a local file and goes straight on to
    // loading.
    if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile())) {
        report(int(QSoundEffect::Error));
        return;
    }
    auto *effect = new QSoundEffect(this);
    // Connected before setSource so that no status change is missed.
    connect(effect, &QSoundEffect::statusChanged, this, [this, effect, path, report] {
        if (effect->status() == QSoundEffect::Ready && !effect->isPlaying()) {
            effect->play();
            emit started(path);
        } else if (effect->status() == QSoundEffect::Error) {
            report(int(QSoundEffect::Error));
            effect->deleteLater();
        }
    });
    connect(effect, &QSoundEffect::playingChanged, this, [effect] {
        if (!effect->isPlaying())
            effect->deleteLater();
    });
    effect->setSource(url);
}
