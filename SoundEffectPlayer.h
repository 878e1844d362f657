#pragma once
// Plays the program's alert sounds through Qt Multimedia: one sound effect
// per call, released when it has played. Relative names are looked up among
// the resources (":/" + name), then beside the program; absolute paths are
// taken as they are.

#include "Helper.h"

#include <QObject>
#include <QString>
#include <QUrl>

class SoundEffectPlayer : public QObject, public SoundPlayer
{
    Q_OBJECT
public:
    explicit SoundEffectPlayer(QObject *parent = nullptr);

    // Any thread; the sound starts on this object's thread.
    void play(const QString &path) override;

    // Where `path` is looked for.
    static QUrl locate(const QString &path);

signals:
    void started(QString path);
    // The file could not be loaded: reported on standard output as well.
    void failed(QString path, int status);

private:
    void playHere(const QString &path);
};
