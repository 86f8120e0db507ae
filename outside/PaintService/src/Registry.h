#pragma once
// Channel types made by CreateClientChannel / CreateServerChannel, and the argument that names a channel to its
// host: "/paintchannel=<type>,<socket path>".
#include <PaintService/PaintService.h>

#include <string>

namespace paintservice {

inline constexpr wchar_t kChannelArg[] = L"/paintchannel=";

bool ClientTypeKnown(int type);
bool ServerFactory(int type, ServerChannelFactory* factory);

}  // namespace paintservice
