/*
 * Defines the shell's shared values and the small functions that guard or combine them.
 */
#include "ShellValues.h"

#include "MySettings.h"
#include "ShellViews.h"
#include "engine/Ckorvan.h"

QString callurl;
int allowSip = 0;
int time_zone = 0;
bool mini = false;
char savedir[kSaveDirSize] = {};
IFrontState *g_frontState = nullptr;

bool setSaveDir(const QString &path)
{
    const QByteArray utf8 = path.toUtf8();
    // Cleared first, so a refused path leaves no old folder; 2559 bytes still fit.
    savedir[0] = '\0';
    if (utf8.size() > kSaveDirSize - 1 || utf8.contains('\0'))
        return false;
    std::copy(utf8.constBegin(), utf8.constEnd(), savedir);
    savedir[utf8.size()] = '\0';
    return true;
}

QString saveDir()
{
    return QString::fromUtf8(savedir);
}

MySettings *mySettings()
{
    // Also null when settings holds another type.
    return dynamic_cast<MySettings *>(settings);
}

bool frontExists()
{
    return m_korvan != nullptr;
}

bool frontClosing()
{
    return frontExists() && g_frontState && g_frontState->isClosing();
}
