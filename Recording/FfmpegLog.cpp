#include "FfmpegLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstring>
#include <mutex>

Q_LOGGING_CATEGORY(lcFfmpeg, "brevonix.ffmpeg", QtWarningMsg)

namespace recording {
namespace {

// A codec's details: below warnings and from a codec or format context
// (lines without one, such as the container descriptions, stay).
bool isCodecDetail(int level, bool fromContext)
{
    return fromContext && level > AV_LOG_WARNING;
}

void logLine(void *avcl, int level, const char *fmt, va_list args)
{
    if (!isCodecDetail(level, avcl != nullptr)) {
        av_log_default_callback(avcl, level, fmt, args);
        return;
    }
    if (!lcFfmpeg().isDebugEnabled())
        return;
    char line[1024];
    int prefix = 1;
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(avcl, level, fmt, copy, line, sizeof(line), &prefix);
    va_end(copy);
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
        line[--n] = '\0';
    if (n > 0)
        qCDebug(lcFfmpeg, "%s", line);
}

} // namespace

void routeFfmpegLog()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(logLine); });
}

} // namespace recording
