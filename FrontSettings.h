#pragma once
// The settings the front reads, by their keys in the settings file, with
// their defaults; one place, so the keys are named once.

#include <QSize>
#include <QString>

namespace frontsetting {

bool autoAccept();       // "Auto Accept Calls"
int useTarvel();         // "use Tarvel"
QString videoInDev();    // "Video Capture"
QSize videoSize();       // "Video Size", "WxH" in the file, 480x288 by default
QString audioInDev();    // "Audio Record"
QString audioOutDev();   // "Audio Play"
QString userMail();      // the login e-mail address
QString password();      // "Password": the stored digest
bool isDialogDisabled(int dialog); // "Disabled Dialogs" bit mask
int timeZone();          // hours from UTC
QString callUrl();       // the link that joins the own conference
QString saveDir();       // folder for recordings and received files

// A size as the settings file writes it ("%1x%2"); invalid when it is not one.
QSize parseSize(const QString &text);

} // namespace frontsetting
