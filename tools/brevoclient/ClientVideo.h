#pragma once
// The headless client's video, switched on by --video synthetic: the real
// encoder and decoder sessions, fed by a generated camera. Every picture the
// own preview item and the members' video items are shown is printed with
// its size, the picture number read back from it, a checksum and its PSNR
// against the generated picture of that number, so that a script can follow
// a stream end to end. Needs a QGuiApplication (the items are Qt Quick items).

#include "SyntheticPicture.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct ServiceFactory;
class MyVideoItem;

namespace brevo {

class ProbeSurface;

class ClientVideo
{
public:
    static ClientVideo *instance(); // null while video is off

    // Before the engine is constructed: the video sessions, the generated camera.
    static void addServices(ServiceFactory &factory);
    // GUI thread, once, after the application exists: the preview and the
    // members' items.
    // With `brief`, picture lines carry the time they were shown (ms of the
    // monotonic clock) instead of a checksum and PSNR.
    static void create(bool brief = false);
    // "videocount "NAME" STREAM N" for each open window: pictures shown.
    void printCounts();

    // ---- the front's video slots (any thread)
    // The window (1..16) that shows `stream` of member `name`; 0 for none.
    int windowFor(const char *name, int stream);
    // The stream ended: prints "video closed "NAME" STREAM pictures N" on the
    // GUI thread once the pictures before it are printed.
    void closed(const char *name, int stream);

    // For the item surfaces (GUI thread): prints one shown picture.
    void shown(int vidID, const uint8_t *picture, int width, int height);

private:
    ClientVideo();
    ~ClientVideo();

    struct Window {
        std::string name; // empty: free
        int stream = 0;
        int pictures = 0;
    };
    bool m_brief = false;
    std::mutex m_mutex; // guards m_windows
    Window m_windows[17];
    std::vector<std::unique_ptr<MyVideoItem>> m_items;
    std::vector<std::unique_ptr<ProbeSurface>> m_surfaces;
};

} // namespace brevo
