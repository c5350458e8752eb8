#include "protocol/PacketTypes.h"
#include "server/VoiceServer.h"

namespace qb::server {

std::span<const TVoiceServer::THandler> TVoiceServer::RequestHandlers() {
    static const THandler handlers[] = {
        {ctLoginStep3, "LoginStep3", LoginStep3Size, &TVoiceServer::OnLoginStep3},
        {ctLogout, "Logout", CommandHeaderSize, &TVoiceServer::OnLogout},
    };
    return handlers;
}

} // namespace qb::server
