// How a device thread settles on the device format: 16 kHz mono where the
// device can, else the nearest the device offers and a resampler.
#pragma once

#include <QList>

struct DeviceFormatOffer {
    bool supports16kMono = false; // the device takes 16 kHz, mono, 16-bit as it is
    QList<int> sampleRates;       // supportedSampleRates()
    QList<int> channelCounts;     // supportedChannelCounts()
    int preferredRate = 0;        // preferredFormat().sampleRate()
};

struct DeviceFormatChoice {
    int sampleRate = 16000;
    int channels = 1;
    bool resample = false; // rate differs from 16000
};

// `ratePrefix` ("in:"/"out:") and `notice` go to standard output as the rates
// are considered, null for silence.
DeviceFormatChoice chooseDeviceFormat(const DeviceFormatOffer &offer, const char *ratePrefix = nullptr,
                                      const char *notice = nullptr);
