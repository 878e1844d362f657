#include "ConferenceRecord.h"

#include "engine/ChannelTable.h"

namespace conference {

int memberCount()
{
    return kMaxChannels - 1 - get_free_chan();
}

bool hasMembers()
{
    return memberCount() > 0;
}

bool smallConference()
{
    return memberCount() <= 2;
}

bool atMostOneOther()
{
    return memberCount() <= 1;
}

} // namespace conference
