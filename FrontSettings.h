#pragma once
// The settings the front reads, as it reads them: those of the settings
// list (engine/services/SettingsList.h) and the values without a key.

#include <QSize>
#include <QString>

namespace frontsetting {

bool autoAccept();       // "Auto Accept Calls"
int useTarvel();         // "use Tarvel"
QString videoInDev();    // "Video Capture"
QSize videoSize();       // "Video Size"
QString audioInDev();    // "Audio Record"
QString audioOutDev();   // "Audio Play"
QString userMail();      // the login e-mail address
QString password();      // "Password": the stored digest
bool isDialogDisabled(int dialog); // "Disabled Dialogs" bit mask
int timeZone();          // hours from UTC
QString callUrl();       // the link that joins the own conference
QString saveDir();       // folder for recordings and received files

} // namespace frontsetting
