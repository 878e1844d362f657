#pragma once
// Application sharing in the headless client: the desktop shared with the
// conference, remote control granted to a member, remote input sent, and
// what arrives printed instead of shown or replayed ("event appshare ...").

#include <string>

namespace brevo {

class HeadlessFront;

namespace ClientSharing {
// Makes the sharing object the engine's and installs the printing item and input.
void install();
// Shares the desktop (GUI thread); false when there is no display to share.
bool share(HeadlessFront &front);
void unshare(HeadlessFront &front);
} // namespace ClientSharing

} // namespace brevo
