#pragma once
// Wires the recorder into the engine's service factory.

#include "engine/services/ServiceFactory.h"
#include "Recording/NewRecording.h"

#include <QString>

#include <functional>

// `window` gives the conference window and `saveDir` the "Save Dir" folder at
// the moment a recording starts. The recorder the engine gets is always
// deleted on the GUI thread, whichever thread drops the last reference.
void addRecordingServices(ServiceFactory &factory, std::function<QQuickWindow *()> window,
                          std::function<QString()> saveDir, NewRecording::GrabFunction grab = {});
