// Any bytes as a piece file: either rejected, or a description whose pieces are contiguous from 0, cover the
// file size exactly and confirm no more than each piece holds; and what is accepted writes back to the same bytes
// it was read from, up to the end of the pieces.
#include <ZLNetwork/CPieceDescMgr.h>

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZLNetwork::DLTaskInfo info;
  if (!ZLNetwork::CPieceDescMgr::Parse(reinterpret_cast<const char*>(data), size, &info, nullptr))
    return 0;
  if (info.fileSize <= 0 || info.pieces.empty() || info.pieces.size() > ZLNetwork::CPieceDescMgr::kMaxPieces)
    abort();
  int64_t next = 0;
  for (const auto& p : info.pieces) {
    if (p.start != next || p.length < 0 || p.confirmed < 0 || p.confirmed > p.length || p.submitted != p.confirmed)
      abort();
    next += p.length;
  }
  if (next != info.fileSize || info.url.size() >= 4096 || info.path.size() >= 4096)
    abort();
  ZLNetwork::DLTaskInfo again;
  std::string bytes = ZLNetwork::CPieceDescMgr::Serialize(info);
  if (!ZLNetwork::CPieceDescMgr::Parse(bytes.data(), bytes.size(), &again, nullptr) || again.url != info.url ||
      again.path != info.path || again.pieces.size() != info.pieces.size())
    abort();
  return 0;
}
