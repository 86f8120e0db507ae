#pragma once
// The reply of the update check, read one way by the client's own check and by the updater. The reply is read as
// UTF-8 throughout, so no character is lost on a way through the ANSI code page. Free function; any thread.
#include <protocol/ProtocolRecords.h>

#include <win/cstring.h>

namespace ProtocolBase {

inline constexpr size_t kMaxUpdateReplyBytes = 256u << 10;

// 0 with `info` filled, or kResultUpdateUnreadable (1010001) with `info` untouched for a reply that is no JSON
// object or carries a member of another type. Every member may be missing ("{}" reads as an empty record).
int ReadUpdateReply(const CStringW& text, UpdateCheckRequest& info);

}  // namespace ProtocolBase
