#pragma once
// Holds the X display named by DISPLAY against test processes of other build
// trees on the same machine, which the test runner's own resource locks do
// not reach: input focus, the pointer and window stacking there are shared.
// Released when the holder goes, or its process ends.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace testsupport {

class XDisplayLock
{
public:
    XDisplayLock()
    {
        const char *display = std::getenv("DISPLAY");
        if (!display || !*display)
            return;
        // The display's name reduced to a plain file name.
        std::string path = "/tmp/brevonix-xdisplay-";
        for (const char *c = display; *c; ++c)
            path += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        path += ".lock";
        m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (m_fd >= 0)
            while (flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~XDisplayLock()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    XDisplayLock(const XDisplayLock &) = delete;
    XDisplayLock &operator=(const XDisplayLock &) = delete;

private:
    int m_fd = -1;
};

} // namespace testsupport
