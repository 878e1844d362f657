#pragma once
// FFmpeg's own log lines go to the logging category "brevonix.ffmpeg": the
// container descriptions the writer and the player print as information
// (shown, as before), the codecs' details at the end of a stream ("Qavg: ..."
// of the AAC encoder and the like) as debug lines, off unless the rules ask
// for them (QT_LOGGING_RULES="brevonix.ffmpeg.debug=true"). FFmpeg's warnings
// and errors stay on standard error as it writes them.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcFfmpeg)

namespace recording {

// Installs the log callback once (any thread; later calls do nothing).
void routeFfmpegLog();

} // namespace recording
