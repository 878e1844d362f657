#include "FfmpegLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <mutex>
#include <string>

Q_LOGGING_CATEGORY(lcFfmpeg, "brevonix.ffmpeg", QtInfoMsg)

namespace recording {
namespace {

// FFmpeg writes a line in several calls (a stream's description piece by
// piece); pieces wait here until their line ends. Writer and player log from
// their own threads.
std::mutex g_lineMutex; // guards both pending lines
std::string g_description, g_detail;

void logLine(void *avcl, int level, const char *fmt, va_list args)
{
    if (level <= AV_LOG_WARNING) {
        av_log_default_callback(avcl, level, fmt, args);
        return;
    }
    // Lines without a source object are the container descriptions; the rest
    // are the codecs' and formats' details.
    const bool description = avcl == nullptr && level == AV_LOG_INFO;
    if (!description && !lcFfmpeg().isDebugEnabled())
        return;
    char piece[1024];
    int prefix = 1;
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(avcl, level, fmt, copy, piece, sizeof(piece), &prefix);
    va_end(copy);
    std::lock_guard<std::mutex> lock(g_lineMutex);
    std::string &pending = description ? g_description : g_detail;
    pending += piece;
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (description)
            qCInfo(lcFfmpeg, "%s", line.c_str());
        else
            qCDebug(lcFfmpeg, "%s", line.c_str());
    }
}

} // namespace

void routeFfmpegLog()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(logLine); });
}

} // namespace recording
