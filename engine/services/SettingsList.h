#pragma once
// The user settings, one line each, in the order the settings object reads
// them from its file. The settings object (MySettings) declares its values
// with their defaults, reads them, saves them and answers value() from this
// list; every other reader takes a setting through the function of its name
// in `setting` (the value in force, or the default while no settings object
// exists) and its default through `settingdefault`. Adding a setting means
// adding its line here and reading it where it is used.
//
// SETTING(form, name, key, default, writer, announce)
//   form      how the file holds it, which gives the type in memory:
//     Number  int
//     Flag    bool, written as 0 or 1
//     Bool    bool, written as the toolkit writes a boolean
//     Text    QString
//     Size    QSize, written "WxH"; a malformed text keeps the previous size
//     Uuid    QUuid in the toolkit's variant encoding; a new random one while absent
//     Secret  QString, written enciphered with the installation's payload key
//     Folder  QString, handed to the process-wide save folder, which refuses
//             a path too long for it (value() answers with the folder in use)
//   name      the settings object keeps it in m_<name>
//   writer    who writes the key:
//     Saved   save()
//     Kept    nobody: a value in the file survives every save
//     Login   the login slots, at once
//     OwnName save(), as the engine's own conference name, only while a
//             conference front exists outside light mode
//   announce  Notify(signal): emitted with the value once read() has set it;
//             Silent: nothing

#include <QLocale>
#include <QSize>
#include <QString>
#include <QUuid>

#define BREVONIX_SETTINGS(SETTING)                                                                   \
    SETTING(Number, quality, "Quality", 30, Saved, Silent)                                           \
    SETTING(Number, ipPort, "IP Port", 5700, Saved, Silent)                                          \
    SETTING(Number, useP2P, "use P2P", 1, Saved, Silent)                                             \
    SETTING(Number, useTarvel, "use Tarvel", 0, Kept, Silent)                                        \
    SETTING(Number, useVAS, "use VAS", 0, Saved, Silent)                                             \
    SETTING(Number, hideBitRate, "hide Bit Rate", 0, Saved, Silent)                                  \
    SETTING(Flag, autoAccept, "Auto Accept Calls", false, Saved, Notify(autoAcceptChanged))          \
    SETTING(Number, useSIP, "use SIP", 0, Saved, Silent)                                             \
    SETTING(Number, bitRate, "Bit Rate", 320, Saved, Notify(bitRateChanged))                         \
    SETTING(Text, language, "Language", QLocale::system().name(), Login, Silent)                     \
    SETTING(Bool, showStatus, "show detailed status", false, Saved, Silent)                          \
    SETTING(Text, appSharePos, "AppSharing Position", QString(), Saved, Silent)                      \
    SETTING(Text, audioInDev, "Audio Record", QString(), Saved, Silent)                              \
    SETTING(Text, audioOutDev, "Audio Play", QString(), Saved, Silent)                               \
    SETTING(Text, videoInDev, "Video Capture", QString(), Saved, Silent)                             \
    SETTING(Size, videoSize, "Video Size", QSize(480, 288), Saved, Notify(vidSizeChanged))           \
    SETTING(Size, customVidSize, "Custom Video Size", QSize(800, 480), Saved, Notify(customVidSizeChanged)) \
    SETTING(Text, userLogin, "Email", QString(), Login, Notify(userLoginChanged))                    \
    SETTING(Text, password, "Password", QString(), Login, Notify(passwdChanged))                     \
    SETTING(Text, databaseURL, "Database Url", QStringLiteral("https://directory.brevonix.example/"), \
            Login, Notify(databaseChanged))                                                          \
    SETTING(Text, nameMail, "ID", QString(), OwnName, Notify(nameMailChanged))                       \
    SETTING(Text, proxyAddr, "Proxy Address", QString(), Saved, Silent)                              \
    SETTING(Number, proxyPort, "Proxy Port", 8080, Saved, Silent)                                    \
    SETTING(Flag, useIEProxy, "use IE ProxySettings", true, Saved, Silent)                           \
    SETTING(Text, proxyUser, "Proxy Username", QString(), Saved, Silent)                             \
    /* names the key that deciphers the secrets below it */                                          \
    SETTING(Text, payloadKeyFile, "Payload Key File", QString(), Kept, Silent)                       \
    SETTING(Secret, proxyPasswd, "Proxy Password", QString(), Saved, Silent)                         \
    SETTING(Number, disabledDialogs, "Disabled Dialogs", 0, Saved, Silent)                           \
    SETTING(Uuid, randomUuid, "Random UUID", QUuid(), Saved, Notify(randomUuidChanged))              \
    SETTING(Folder, saveDir, "Save Dir", QString(), Kept, Silent)                                    \
    SETTING(Text, tlsCaFile, "TLS CA File", QString(), Kept, Silent)                                 \
    SETTING(Text, tlsCertFile, "TLS Certificate File", QString(), Kept, Silent)                      \
    SETTING(Text, tlsKeyFile, "TLS Key File", QString(), Kept, Silent)

// The type in memory, by form.
#define BREVONIX_SETTING_TYPE_Number int
#define BREVONIX_SETTING_TYPE_Flag bool
#define BREVONIX_SETTING_TYPE_Bool bool
#define BREVONIX_SETTING_TYPE_Text QString
#define BREVONIX_SETTING_TYPE_Size QSize
#define BREVONIX_SETTING_TYPE_Uuid QUuid
#define BREVONIX_SETTING_TYPE_Secret QString
#define BREVONIX_SETTING_TYPE_Folder QString

// The forms and writers as types, for code that treats each its own way.
namespace settingform {
struct Number {};
struct Flag {};
struct Bool {};
struct Text {};
struct Size {};
struct Uuid {};
struct Secret {};
struct Folder {};
} // namespace settingform

namespace settingwriter {
struct Saved {};
struct Kept {};
struct Login {};
struct OwnName {};
} // namespace settingwriter

// The key of each setting in the file.
namespace settingkey {
#define BREVONIX_SETTING_KEY(form, name, key, def, writer, announce) inline constexpr const char *name = key;
BREVONIX_SETTINGS(BREVONIX_SETTING_KEY)
#undef BREVONIX_SETTING_KEY
} // namespace settingkey

// The default of each setting: its value while the file has none.
namespace settingdefault {
#define BREVONIX_SETTING_DEFAULT(form, name, key, def, writer, announce) \
    inline BREVONIX_SETTING_TYPE_##form name() { return def; }
BREVONIX_SETTINGS(BREVONIX_SETTING_DEFAULT)
#undef BREVONIX_SETTING_DEFAULT
} // namespace settingdefault

// The value in force of each setting, from the settings object (`settings`,
// any thread); its default while there is none or it holds no value of the
// setting's type.
namespace setting {
#define BREVONIX_SETTING_READER(form, name, key, def, writer, announce) BREVONIX_SETTING_TYPE_##form name();
BREVONIX_SETTINGS(BREVONIX_SETTING_READER)
#undef BREVONIX_SETTING_READER

// Reads "<w>x<h>" (either case of x); false unless it has exactly two parts
// that are both whole numbers above 0.
bool parseSize(const QString &text, QSize *size);
// The form the file holds a size in.
QString sizeText(const QSize &size);
} // namespace setting
