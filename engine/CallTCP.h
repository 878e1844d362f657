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

// ---- answers to the pending call (GUI thread); the server session offers
// them to the fronts
// Accepts the pending invitation for the client named `ownName`: message 13
// to the caller, who then becomes a member of `engine`; a failed send
// removes the caller instead.
void acceptCall(Ckorvan *engine, const char *ownName);
// Refuses the pending invitation, or withdraws the own one (reason 4):
// message 14 to the partner. The call state becomes idle in every case.
// The send result, 0 when no call was pending.
int rejectCall(int reason);
// Accepts (43) or refuses (44) the pending incoming SIP call of the client
// named `ownName`.
int acceptSipCall(const char *ownName);
int rejectSipCall(const char *ownName);

// The reason and the (untranslated) text the client reports for a SIP
// status code of message 38.
struct SipFailure {
    int reason;
    const char *text;
};
SipFailure sipFailureFor(uint32_t code);
