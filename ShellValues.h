#pragma once
// Process-wide values of the application shell, read by the front and the
// recorder. All are written on the GUI thread; `moderator` and the server
// address live with the engine (engine/Ckorvan.h, engine/services/ShellServices.h).

#include <QString>

class MySettings;

// Link by which others join this user's conference, from the login reply.
extern QString callurl;
// Non-zero when the account may call SIP addresses, from the login reply.
extern int allowSip;
// Offset of local time from UTC in whole hours (toward zero), computed once
// when the settings object is built; sent with the directory requests.
extern int time_zone;
// True when the program was started hidden in the tray with "-m".
extern bool mini;

// Folder for recordings and received files as UTF-8, zero-terminated; empty
// until set (the recorder then uses the documents folder).
constexpr int kSaveDirSize = 2560;
extern char savedir[kSaveDirSize];
// Stores `path` in savedir. A path whose UTF-8 text is longer than
// kSaveDirSize - 1 bytes or holds a zero character is refused (never cut,
// which would name another folder): savedir is then left empty and false
// comes back.
bool setSaveDir(const QString &path);
QString saveDir();

// The settings object (the same object as the engine's `settings`), or null
// before start-up created it.
MySettings *mySettings();

// What the shell core needs of the conference front beyond IFront: the
// closing state. Whoever creates the front publishes it in g_frontState;
// a front exists while the engine's m_korvan is set.
class IFrontState
{
public:
    virtual ~IFrontState() = default;
    virtual bool isClosing() const = 0;
    // Emits the front's isClosingChanged when the state changes.
    virtual void setIsClosing(bool closing) = 0;
};
extern IFrontState *g_frontState;

// True while a conference front exists.
bool frontExists();
// True while a front exists and is closing.
bool frontClosing();
