#pragma once
// Requests to the directory server (login, registration, call-list entries,
// status updates, logout). One place composes them and hands them on; every
// value is percent-encoded here, so a name or address a peer chose cannot add
// or change parameters of the request.

#include <QPair>
#include <QString>
#include <QVector>

#include <functional>

using DirectoryParams = QVector<QPair<QString, QString>>;

// "op?key=value&..." with each value percent-encoded as a query component.
QString directoryRequestText(const QString &operation, const DirectoryParams &params);

// Where composed requests go: start-up installs the directory client (one
// one-shot CMyXML each); tests install a recorder. Without a sender the
// request is dropped.
using DirectorySender = std::function<void(const QString &relativeUrl)>;
DirectorySender setDirectorySender(DirectorySender sender);
void sendDirectoryRequest(const QString &operation, const DirectoryParams &params);
