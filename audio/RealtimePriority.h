// Scheduling of the threads that carry live audio. On Linux every thread of
// the normal policy has the same priority, so QThread::HighestPriority
// changes nothing there; the device threads ask the system themselves for a
// realtime round-robin priority where the process may have one (root, an
// rtprio limit), else for a raised nice value where that is allowed, else
// they keep what they have. Children of a raised thread start normal again.
#pragma once

namespace realtimepriority {

// The calling thread. Returns whether a raised priority is in force.
bool raiseCurrentThread();

// The sound library's own threads in this process that every device stream
// waits on (PulseAudio's client main loop: it holds the lock the Qt backend
// takes around each read and write, and moves the audio to and from the
// sound server). Returns how many of them now run raised.
int raiseSoundLibraryThreads();

// Whether the thread `tid` (0: the calling one) runs raised.
bool isRaised(long tid = 0);

} // namespace realtimepriority
