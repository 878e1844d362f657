#pragma once
// The thread shared by the encoder and decoder sessions: a worker with its
// command queue, the picture and bitstream buffers and one Vexa handle, and a
// count of the Vexa handles open per session kind.

#include "engine/Thread.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

template <class T>
class CodecSession : public Thread
{
public:
    static constexpr int kBitstreamBytes = 1500000;
    static constexpr int kPacketBytes = 5000;
    // How long a stop waits for the body before the thread is left to end
    // on its own (it is never terminated: it may hold a lock).
    static constexpr int kStopWaitMs = 1500;

    CodecSession(int width, int height)
        : m_bitstream(kBitstreamBytes), m_packet(kPacketBytes), m_width(width), m_height(height)
    {
    }

    bool isRunning() const { return m_running.load(); }

    static int vexaInstances()
    {
        std::lock_guard<std::mutex> lock(ms_lock_instance_counters);
        return ms_num_vexa_instances;
    }

protected:
    void run() override
    {
        m_running = true;
        do_codec();
        m_running = false;
    }
    virtual void do_codec() = 0;

    // Counts a handle made or freed; returns the new count.
    static int countInstance(int delta)
    {
        std::lock_guard<std::mutex> lock(ms_lock_instance_counters);
        ms_num_vexa_instances += delta;
        return ms_num_vexa_instances;
    }

    std::atomic<bool> m_running{false};
    uint8_t *m_picture = nullptr;
    std::vector<uint8_t> m_bitstream;
    std::vector<uint8_t> m_packet;
    int m_width;
    int m_height;
    void *codec = nullptr;

    static std::mutex ms_lock_instance_counters;  // guards the two counts
    static int ms_num_vexa_instances;
    static int ms_num_intel_instances;  // no hardware codec exists: stays 0
};

template <class T>
std::mutex CodecSession<T>::ms_lock_instance_counters;
template <class T>
int CodecSession<T>::ms_num_vexa_instances = 0;
template <class T>
int CodecSession<T>::ms_num_intel_instances = 0;
