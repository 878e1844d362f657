/*
 * Settles rate and channel count separately, starting from 16 kHz mono and leaving each default
 * only when the offer rules it out.
 */
#include "AudioFormatChoice.h"

#include <cstdio>

DeviceFormatChoice chooseDeviceFormat(const DeviceFormatOffer &offer, const char *ratePrefix,
                                      const char *notice)
{
    DeviceFormatChoice c;
    if (!offer.supports16kMono) {
        if (ratePrefix)
            for (int r : offer.sampleRates)
                std::printf("%s%d\n", ratePrefix, r);
        if (!offer.sampleRates.contains(16000)) {
            if (notice)
                std::printf("%s\n", notice);
            int rate = offer.preferredRate;
            // The first of these that is listed wins, so a device offering 44100 and 48000 that
            // prefers 48000 gets 44100; the preferred rate stands only when none of the three is
            // listed.
            for (int r : {32000, 22050, 44100})
                if (offer.sampleRates.contains(r)) {
                    rate = r;
                    break;
                }
            c.sampleRate = rate;
            c.resample = rate != 16000;
        }
        std::fflush(stdout);
    }
    if (!offer.channelCounts.contains(1)) {
        int n = 0;
        for (int k : offer.channelCounts)
            if (k > 0 && (n == 0 || k < n))
                n = k;
        c.channels = n; // 0 when the device lists none: the format is then refused
    }
    return c;
}
