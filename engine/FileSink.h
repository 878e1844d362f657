#pragma once
// The engine's file messages as the sink of a FileSender, so that the front
// and the headless client send files through the same code: start, data and
// stop go to `receiver` (empty: every member), and the transfer ends once no
// other member is in the conference.

#include "FileSender.h"

#include <QByteArray>

class Ckorvan;

FileSender::Sink engineFileSink(Ckorvan &engine, const QByteArray &receiver);
