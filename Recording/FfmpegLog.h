#pragma once
// FFmpeg's own log lines. Its codecs report details at the end of a stream
// ("Qavg: ..." of the AAC encoder and the like) on standard error; they go to
// the logging category "brevonix.ffmpeg" instead, off unless the rules ask
// for it (QT_LOGGING_RULES="brevonix.ffmpeg.debug=true"). Warnings, errors
// and the container descriptions the writer and the player print stay on
// standard error as FFmpeg writes them.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcFfmpeg)

namespace recording {

// Installs the log callback once (any thread; later calls do nothing).
void routeFfmpegLog();

} // namespace recording
