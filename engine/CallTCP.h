#pragma once
// The call thread: one object per outgoing call. `call` sends the invitation
// from a short-lived thread; `call_sip` asks the server's gateway to call a
// SIP address. The answers arrive at the dispatcher.

#include "engine/BaseTCP.h"

#include <QString>

class CallTCP : public BaseTCP
{
    Q_OBJECT
public:
    static constexpr int kCalleeSize = 1025;
    static constexpr uint16_t kSipPort = 5060;

    CallTCP(uint16_t basePort, const char *ownName, Ckorvan *engine);
    // Waits for the call thread, then ends the direct call link.
    ~CallTCP() override;

    // Call state "calling", the callee becomes the pending partner, and the
    // thread that sends the invitation starts. 0.
    int call(const char *address, const char *callee);
    // Call state "calling" and message 37 to the server; no thread. 0.
    int call_sip(const char *sipAddress, const char *name);

    const char *callee() const { return m_callee; }

protected:
    void run() override;

private:
    char m_callee[kCalleeSize] = {};
    QString m_address;
};

// The reason and the (untranslated) text the client reports for a SIP
// status code of message 38.
struct SipFailure {
    int reason;
    const char *text;
};
SipFailure sipFailureFor(uint32_t code);
