/*
 * Composes directory requests and hands them to one replaceable sender. A key inKonf with value
 * "11" gives "data_update.php?inKonf=11"; operation and keys go in unencoded, so callers must pass
 * plain ones.
 */
#include "DirectoryRequest.h"

#include <QUrl>

namespace {
DirectorySender g_sender;
} // namespace

QString directoryRequestText(const QString &operation, const DirectoryParams &params)
{
    QString text = operation;
    for (int i = 0; i < params.size(); ++i) {
        text += i == 0 ? QLatin1Char('?') : QLatin1Char('&');
        text += params[i].first + QLatin1Char('=')
                + QString::fromLatin1(QUrl::toPercentEncoding(params[i].second));
    }
    return text;
}

// Returns the previous sender, so a caller can put it back.
DirectorySender setDirectorySender(DirectorySender sender)
{
    std::swap(g_sender, sender);
    return sender;
}

void sendDirectoryRequest(const QString &operation, const DirectoryParams &params)
{
    if (g_sender)
        g_sender(directoryRequestText(operation, params));
}
