#pragma once
// The libenet test peer (tools/enetpeer) as a child process whose standard
// output is read by lines.

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace enettest {

inline const char* kPeer = BREVONIX_BINARY_DIR "/tools/enetpeer/enetpeer";

// The test peer as a child process whose standard output we read by lines.
class PeerProcess {
public:
    explicit PeerProcess(std::vector<std::string> args)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(kPeer));
            for (auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(kPeer, argv.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
        fcntl(out_, F_SETFL, O_NONBLOCK);
    }
    ~PeerProcess()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGCONT);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }
    // Reads what has arrived; true when a line containing `text` was seen.
    bool saw(const std::string& text)
    {
        char buf[4096];
        ssize_t n;
        while ((n = read(out_, buf, sizeof(buf))) > 0)
            text_.append(buf, static_cast<size_t>(n));
        return text_.find(text) != std::string::npos;
    }
    bool waitFor(const std::string& text, int ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!saw(text)) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            pollfd p = {out_, POLLIN, 0};
            poll(&p, 1, 20);
        }
        return true;
    }
    // Exit status, waiting up to ms; -1 when still running.
    int exitCode(int ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            if (std::chrono::steady_clock::now() > end)
                return -1;
            usleep(10000);
        }
    }
    pid_t pid() const { return pid_; }
    const std::string& output() const { return text_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool exited_ = false;
    std::string text_;
};

} // namespace enettest
