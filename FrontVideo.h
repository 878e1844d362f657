#pragma once
// The video items the front drives: 0 the own camera preview, 1..16 the
// members' windows, 17 the own second stream, and kAppItem the
// application-sharing item. The video library's item registry stands behind this unless a test
// installs its own. Calls may come from any thread (get_video_window runs on
// decoder threads); each checks that the item still exists.

#include <QString>

class IVideoItems
{
public:
    static constexpr int kItems = 18;
    // The application-sharing item, which also shows the own second stream.
    static constexpr int kAppItem = 18;
    static constexpr int kOwnSecondStream = 17;
    virtual ~IVideoItems() = default;
    virtual bool exists(int item) = 0;
    virtual bool hasVideo(int item) = 0;
    virtual QString name(int item) = 0;
    virtual void setNum(int item, int num) = 0;
    virtual void setName(int item, const QString &name) = 0;
    virtual void setHasVideo(int item, bool on) = 0;
    virtual void setQuality(int item, int quality) = 0;
    virtual void setVoiceActivity(int item, bool active) = 0;
    // An I420 picture of width x height (copied before the call returns).
    virtual void newYuvData(int item, const unsigned char *i420, int width, int height) = 0;
};

// Installs another set of items (null: the video library's registry again)
// and returns the previous one.
IVideoItems *setVideoItems(IVideoItems *items);
IVideoItems *videoItems();
