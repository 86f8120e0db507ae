/*
 * Turns the text of an update reply into an UpdateCheckRequest, returning 0 or
 * kResultUpdateUnreadable.
 */
#include <protocol/ProtocolCommon.h>
#include <protocol/ProtocolReply.h>
#include <protocol/UpdateReply.h>

namespace ProtocolBase {

int ReadUpdateReply(const CStringW& text, UpdateCheckRequest& info) {
  Json::Value reply;
  if (!ParseReply(text, kMaxUpdateReplyBytes, reply))
    return kResultUpdateUnreadable;
  // Filled apart from the caller's structure, which therefore stays untouched when a later member
  // is unreadable.
  UpdateCheckRequest read;
  // The condition below must read "data" before "rsp", and both before the packet members, because
  // each step dereferences the pointer set by the one before. A reply of {"code":0} passes: both
  // pointers lead to the shared null value, and the packet members become empty or 0.
  const Json::Value* data = nullptr;
  const Json::Value* rsp = nullptr;
  // Every member may be missing (empty text or 0); one of another type makes the reply unreadable.
  if (!ReadIntOr(reply, "code", 0, read.code) || !ReadIntOr(reply, "subcode", 0, read.subcode) ||
      !ReadTextOr(reply, "message", read.message) || !ReadIntOr(reply, "default", 0, read.defaultValue) ||
      !ReadObjectOr(reply, "data", data) || !ReadObjectOr(*data, "rsp", rsp) ||
      !ReadTextOr(*rsp, "download_url", read.strDownloadUrl) || !ReadTextOr(*rsp, "packet_desc", read.strPacketDesc) ||
      !ReadTextOr(*rsp, "packet_hash", read.strPacketHash) || !ReadTextOr(*rsp, "packet_name", read.strPacketName) ||
      !ReadIntOr(*rsp, "packet_size", 0, read.nPacketSize) ||
      !ReadTextOr(*rsp, "packet_version", read.strPacketVersion) ||
      !ReadIntOr(*rsp, "release_type", 0, read.nReleaseType) || !ReadIntOr(*rsp, "update_type", 0, read.nUpdateType))
    return kResultUpdateUnreadable;
  info = read;
  return 0;
}

}  // namespace ProtocolBase
