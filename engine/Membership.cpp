// Membership entry points the dispatcher calls. Only the call-state part of
// call_failed is here; adding and removing members belongs to the membership
// code, which replaces these bodies.

#include "engine/BaseTCP.h"
#include "engine/Ckorvan.h"

void Ckorvan::member_add(const char *, int)
{
    BaseTCP::setCallState(0, nullptr);
}

void Ckorvan::member_remove(const char *)
{
    BaseTCP::setCallState(0, nullptr);
}

void Ckorvan::hangup()
{
    BaseTCP::setCallState(0, nullptr);
}

void Ckorvan::call_failed(const char *name, int reason, const char *text)
{
    BaseTCP::setCallState(0, nullptr);
    event_call_failed(name, reason, text);
}
