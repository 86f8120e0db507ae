#pragma once
// Moves the index ("moov") of an MP4 file in front of its media data ("mdat"), so that a player can start while
// the file is still arriving. The new order is: a leading "ftyp", the index, then every other top-level box in
// its old order, byte for byte. The chunk offsets of the index ("stco", "co64") are moved with the data; a
// 32-bit table whose offsets would pass 4 GiB becomes a 64-bit one.
//
// Files come from outside: every box length is checked before use (past its file or parent, shorter than its
// header, 64-bit lengths, a length of 0 = to the end of the file at the top only), nesting is bounded, and any
// doubt ends the rewrite as a failure that leaves the file as it was. A file whose index already comes first is
// left untouched and counts as done.
//
// Planning works on any Source (the file, or memory for the fuzz target); Rewrite plans on a file and writes the
// result beside its destination ("<name>.part"), renamed to it at the end. The rewrite does not flush to disk:
// the caller syncs the finished work once where it must survive a power loss. One thread per call; no shared
// state.
#include <cstdint>
#include <string>
#include <vector>

class CMp4FastStart {
 public:
  class Source {
   public:
    virtual uint64_t Size() const = 0;
    // All n bytes at `offset`, or false.
    virtual bool ReadAt(uint64_t offset, void* out, size_t n) = 0;

   protected:
    ~Source() = default;
  };

  // The new file: pieces in order, each either bytes of its own or a range of the old file.
  struct Piece {
    std::string bytes;     // used when `length` is 0
    uint64_t offset = 0;   // a range of the old file
    uint64_t length = 0;
  };
  struct Plan {
    bool alreadyFast = false;  // nothing to do; `pieces` is empty
    std::vector<Piece> pieces;
    uint64_t outputSize = 0;
    // Every chunk offset of the index, old and new (for checks).
    std::vector<std::pair<uint64_t, uint64_t>> offsets;
  };

  // False with a reason in `error` when the file cannot be rewritten safely.
  static bool PlanRewrite(Source& source, Plan* plan, std::string* error);
  // Writes `source` with its index in front to `destination` (replaced as a whole; a plain copy when the index
  // already comes first); the source is left alone. Logs the reason of a failure; the destination is unchanged
  // then.
  static bool Rewrite(const std::wstring& source, const std::wstring& destination);
  // In place: nothing is written when the index already comes first.
  static bool Rewrite(const std::wstring& path);
};
