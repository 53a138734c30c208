/*
 * Always reports ghost removal as unavailable and returns false, leaving out unchanged, so the
 * merge fails.
 */
#include "GhostRemoval.h"

#include "Message.h"

namespace lumenforge {

bool identifyGhosts(HDRBuilder& builder, Image& out, const Image& variance) {
    (void)builder;
    (void)out;
    (void)variance;
    LF_REPORT(kMsgData, "Ghost removal is not available");
    return false;
}

} // namespace lumenforge
