// The audio entries of the engine's service factory: the process's audio hub
// on the machine's Qt audio devices and one AudioDec per member. A program
// adds them to its factory before it constructs the engine; the engine's
// startAudio then selects the devices by name.
#pragma once

#include "engine/services/ServiceFactory.h"

// Fills createAudioHub and createAudioReceiver; leaves every other entry.
void addAudioServices(ServiceFactory &factory);
