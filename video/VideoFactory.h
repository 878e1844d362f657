// The video entries of the engine's service factory: the camera front on the
// machine's Qt cameras and the encoder and decoder sessions. A program adds
// them to its factory before it constructs the engine.
#pragma once

#include "engine/services/ServiceFactory.h"

// Fills createCamera, createEncoderSession and createDecoderSession.
void addVideoServices(ServiceFactory &factory);
