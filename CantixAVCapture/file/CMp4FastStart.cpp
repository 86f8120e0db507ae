/*
 * Moves the index of an MP4 file (the "moov" box) in front of the media data, so that a player can
 * begin before it has the whole file. PlanRewrite writes nothing: it lists the top-level boxes,
 * parses the index into a tree of Nodes, corrects the chunk offsets for the move and describes the
 * result as pieces, each either new bytes or a range of the source. Rewrite opens the files,
 * carries the plan out into a part file and commits that once its size agrees with the plan.
 * Lengths found in the file are checked against the space left before they are used.
 */
#include "file/CMp4FastStart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <CantixCommon/Log.h>
#include <win/file.h>

#include "file/FdIo.h"
#include "file/PartFile.h"

namespace {

// Limits on what a damaged file can make the code hold: the index is read into memory whole, each
// top-level box takes an entry, and ParseBoxes calls itself for each level of nesting.
constexpr uint64_t kMaxIndexBytes = 256ull << 20;
constexpr size_t kMaxTopBoxes = 1u << 20;
constexpr int kMaxDepth = 16;

// The parameter type admits four characters and the closing zero, so a tag of another length does
// not compile. "moov" gives 0x6D6F6F76, the value Get32 reads from the file.
constexpr uint32_t Tag(const char (&t)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(t[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 8) | static_cast<uint8_t>(t[3]);
}
constexpr uint32_t kFtyp = Tag("ftyp");
constexpr uint32_t kMoov = Tag("moov");
constexpr uint32_t kMdat = Tag("mdat");
constexpr uint32_t kMoof = Tag("moof");
constexpr uint32_t kStco = Tag("stco");
constexpr uint32_t kCo64 = Tag("co64");

// MP4 numbers are big-endian: the bytes 00 00 01 00 are 256.
uint32_t Get32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint64_t Get64(const uint8_t* p) {
  return (static_cast<uint64_t>(Get32(p)) << 32) | Get32(p + 4);
}
void Put32(std::string* out, uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out->append(b, 4);
}
void Put64(std::string* out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v >> 32));
  Put32(out, static_cast<uint32_t>(v));
}

// The chain of boxes that leads down to the chunk offset tables. Other boxes are kept as plain
// bytes and written back unchanged, so their layout need not be known.
bool IsContainer(uint32_t type) {
  return type == kMoov || type == Tag("trak") || type == Tag("mdia") || type == Tag("minf") || type == Tag("stbl");
}

// Gives false in every case, so a caller can report and return in one statement; error may be
// null.
bool Fail(std::string* error, const std::string& why) {
  if (error)
    *error = why;
  return false;
}

struct TopBox {
  uint32_t type;
  uint64_t offset;
  uint64_t size;
  uint64_t End() const { return offset + size; }
};

// Boxes lie end to end, so on success they cover the source without gaps, which the piece ranges
// in PlanRewrite rely on. The checks compare with size - pos because pos + boxSize could overflow.
// Each accepted box has at least 8 bytes, so the walk moves on; an empty source gives no boxes and
// succeeds.
bool ReadTopBoxes(CMp4FastStart::Source& source, std::vector<TopBox>* boxes, std::string* error) {
  const uint64_t size = source.Size();
  uint64_t pos = 0;
  while (pos < size) {
    if (boxes->size() >= kMaxTopBoxes)
      return Fail(error, "too many top-level boxes");
    if (size - pos < 8)
      return Fail(error, "a box header is cut off at " + std::to_string(pos));
    uint8_t h[16];
    if (!source.ReadAt(pos, h, 8))
      return Fail(error, "cannot read at " + std::to_string(pos));
    uint64_t boxSize = Get32(h);
    // A length of 1 says that the real one follows the type as 64 bits, which makes the header 16
    // bytes long.
    if (boxSize == 1) {
      if (size - pos < 16 || !source.ReadAt(pos + 8, h + 8, 8))
        return Fail(error, "a 64-bit box length is cut off at " + std::to_string(pos));
      boxSize = Get64(h + 8);
      if (boxSize < 16)
        return Fail(error, "a 64-bit box length shorter than its header at " + std::to_string(pos));
    } else if (boxSize == 0) {
      boxSize = size - pos;  // to the end of the file
    } else if (boxSize < 8) {
      return Fail(error, "a box length shorter than its header at " + std::to_string(pos));
    }
    if (boxSize > size - pos)
      return Fail(error, "a box runs past the end of the file at " + std::to_string(pos));
    boxes->push_back({Get32(h + 4), pos, boxSize});
    pos += boxSize;
  }
  return true;
}

// A box of the index, as read from memory and written back.
struct Node {
  uint32_t type = 0;
  bool large = false;  // written with a 64-bit length, as it was read
  bool container = false;
  std::vector<Node> children;
  std::string payload;  // a leaf's bytes after its header
  // A chunk offset table ("stco" / "co64").
  bool table = false;
  // Entries are written with 64 bits. PlanRewrite may set this on a table read as "stco"; type
  // then keeps the old value, and Serialize goes by this flag.
  bool wide = false;
  uint32_t versionFlags = 0;
  // Positions counted from the start of the file, held in 64 bits whatever their width there.
  std::vector<uint64_t> entries;
  std::string tail;  // bytes after the entries, kept as they were
};

// Reads the n bytes at p as boxes end to end and calls itself for the content of containers, so
// each box has to fit inside its parent. Length 0, which means "to the end of the file" at the top
// level, is refused here. After a failure out may hold some of the boxes, and the caller gives up
// the tree.
bool ParseBoxes(const uint8_t* p, uint64_t n, int depth, std::vector<Node>* out, std::string* error) {
  uint64_t pos = 0;
  while (pos < n) {
    if (n - pos < 8)
      return Fail(error, "a box header inside the index is cut off");
    uint64_t size = Get32(p + pos);
    uint64_t header = 8;
    if (size == 1) {
      if (n - pos < 16)
        return Fail(error, "a 64-bit box length inside the index is cut off");
      size = Get64(p + pos + 8);
      header = 16;
      if (size < 16)
        return Fail(error, "a 64-bit box length inside the index is shorter than its header");
    } else if (size == 0) {
      return Fail(error, "a box of length 0 inside the index");
    } else if (size < 8) {
      return Fail(error, "a box length inside the index is shorter than its header");
    }
    if (size > n - pos)
      return Fail(error, "a box runs past its parent");
    Node node;
    node.type = Get32(p + pos + 4);
    node.large = header == 16;
    const uint8_t* content = p + pos + header;
    const uint64_t length = size - header;
    if (IsContainer(node.type)) {
      if (depth + 1 > kMaxDepth)
        return Fail(error, "boxes nested too deep");
      node.container = true;
      if (!ParseBoxes(content, length, depth + 1, &node.children, error))
        return false;
    } else if (node.type == kStco || node.type == kCo64) {
      node.table = true;
      node.wide = node.type == kCo64;
      const uint64_t entryBytes = node.wide ? 8 : 4;
      if (length < 8)
        return Fail(error, "a chunk offset table is cut off");
      node.versionFlags = Get32(content);
      const uint64_t count = Get32(content + 4);
      // Checked before the resize, so a false count cannot ask for gigabytes of memory. A "stco"
      // of 24 content bytes has room for (24 - 8) / 4 = 4 entries.
      if (count > (length - 8) / entryBytes)
        return Fail(error, "a chunk offset table holds more entries than its box");
      node.entries.resize(count);
      for (uint64_t i = 0; i < count; ++i)
        node.entries[i] = node.wide ? Get64(content + 8 + 8 * i) : Get32(content + 8 + 4 * i);
      const uint64_t used = 8 + count * entryBytes;
      node.tail.assign(reinterpret_cast<const char*>(content + used), length - used);
    } else {
      node.payload.assign(reinterpret_cast<const char*>(content), length);
    }
    out->push_back(std::move(node));
    pos += size;
  }
  return true;
}

uint64_t ContentSize(const Node& node);

// The size with header. A box read with a 64-bit length keeps it; another gets one when its
// content and 8 bytes of header no longer fit into 32 bits. This must agree to the byte with
// Serialize, because PlanRewrite shifts the offsets by this size before the index is written.
uint64_t NodeSize(const Node& node) {
  const uint64_t content = ContentSize(node);
  return content + ((node.large || content > 0xFFFFFFFFull - 8) ? 16 : 8);
}

uint64_t ContentSize(const Node& node) {
  if (node.container) {
    uint64_t sum = 0;
    for (const Node& c : node.children)
      sum += NodeSize(c);
    return sum;
  }
  if (node.table)
    return 8 + node.entries.size() * (node.wide ? 8 : 4) + node.tail.size();
  return node.payload.size();
}

void Serialize(const Node& node, std::string* out) {
  const uint64_t size = NodeSize(node);
  // A widened table changes its type along with its entry width, or a reader would take the 8-byte
  // entries for pairs of 4-byte ones.
  const uint32_t type = node.table ? (node.wide ? kCo64 : kStco) : node.type;
  // The header form is derived from NodeSize, so the rule for it stands in one place.
  if (size - ContentSize(node) == 16) {
    Put32(out, 1);
    Put32(out, type);
    Put64(out, size);
  } else {
    Put32(out, static_cast<uint32_t>(size));
    Put32(out, type);
  }
  if (node.container) {
    for (const Node& c : node.children)
      Serialize(c, out);
  } else if (node.table) {
    Put32(out, node.versionFlags);
    Put32(out, static_cast<uint32_t>(node.entries.size()));
    // The cast for a narrow table loses nothing: PlanRewrite has widened each table with an offset
    // beyond 32 bits.
    for (uint64_t e : node.entries) {
      if (node.wide)
        Put64(out, e);
      else
        Put32(out, static_cast<uint32_t>(e));
    }
    out->append(node.tail);
  } else {
    out->append(node.payload);
  }
}

// The pointers lead into the children vectors, so no Node may be added, removed or moved while
// they are in use.
void CollectTables(Node& node, std::vector<Node*>* tables) {
  if (node.table)
    tables->push_back(&node);
  for (Node& c : node.children)
    CollectTables(c, tables);
}

// Reads through a descriptor it does not own; the caller closes it. The size is the one given at
// construction, and a read that comes up short counts as failed.
class FileSource final : public CMp4FastStart::Source {
 public:
  FileSource(int fd, uint64_t size) : m_fd(fd), m_size(size) {}
  uint64_t Size() const override { return m_size; }
  bool ReadAt(uint64_t offset, void* out, size_t n) override {
    return PreadFull(m_fd, out, n, offset) == static_cast<ssize_t>(n);
  }

 private:
  int m_fd;
  uint64_t m_size;
};

// In the kernel where it can (no copy through user space); by reading and writing where it cannot.
bool CopyRange(int in, uint64_t offset, uint64_t length, int out) {
  // Both loops advance this position and not that of the input descriptor, so the second can take
  // over wherever the first stopped. The output is written at its own file position.
  loff_t from = static_cast<loff_t>(offset);
  while (length > 0) {
    const ssize_t n = copy_file_range(in, &from, out, nullptr, static_cast<size_t>(std::min<uint64_t>(length, 1u << 30)), 0);
    if (n < 0 && errno == EINTR)
      continue;
    // These errors mean that the kernel or the file system cannot copy this way, so the rest goes
    // through the buffer below. Other errors, and a 0 because the source ended early, fail the
    // copy.
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
      break;
    if (n <= 0)
      return false;
    length -= static_cast<uint64_t>(n);
  }
  std::unique_ptr<char[]> buffer;
  constexpr size_t kChunk = 1u << 20;
  while (length > 0) {
    if (!buffer)
      buffer.reset(new char[kChunk]);
    const ssize_t r = pread(in, buffer.get(), static_cast<size_t>(std::min<uint64_t>(length, kChunk)), from);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0 || !WriteAll(out, buffer.get(), static_cast<size_t>(r)))
      return false;
    from += r;
    length -= static_cast<uint64_t>(r);
  }
  return true;
}

}  // namespace

bool CMp4FastStart::PlanRewrite(Source& source, Plan* plan, std::string* error) {
  *plan = Plan();
  const uint64_t fileSize = source.Size();
  std::vector<TopBox> boxes;
  if (!ReadTopBoxes(source, &boxes, error))
    return false;
  // boxes.size() stands for "not found" in both indexes.
  size_t moovIndex = boxes.size();
  size_t firstMdat = boxes.size();
  bool fragmented = false;
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (boxes[i].type == kMoov) {
      if (moovIndex != boxes.size())
        return Fail(error, "two index boxes");
      moovIndex = i;
    } else if (boxes[i].type == kMdat && firstMdat == boxes.size()) {
      firstMdat = i;
    } else if (boxes[i].type == kMoof) {
      fragmented = true;
    }
  }
  if (moovIndex == boxes.size())
    return Fail(error, "no index box");
  // With the index already in front, or no media data at all, the plan has no pieces; Rewrite
  // decides whether a copy is still needed.
  if (firstMdat == boxes.size() || moovIndex < firstMdat) {
    plan->alreadyFast = true;
    plan->outputSize = fileSize;
    return true;
  }
  // The "moof" boxes would be copied as they are, and nothing here corrects offsets inside them.
  if (fragmented)
    return Fail(error, "a fragmented file with its index after the data");
  const TopBox moov = boxes[moovIndex];
  if (moov.size > kMaxIndexBytes)
    return Fail(error, "an index of " + std::to_string(moov.size) + " bytes");
  std::string raw(static_cast<size_t>(moov.size), '\0');
  if (!source.ReadAt(moov.offset, raw.data(), raw.size()))
    return Fail(error, "cannot read the index");
  const auto* p = reinterpret_cast<const uint8_t*>(raw.data());
  // Just the header length is taken from the raw bytes. The length field may be 0 for an index
  // that runs to the end of the file, while moov.size already holds the real size.
  const uint64_t header = Get32(p) == 1 ? 16 : 8;
  Node root;
  root.type = kMoov;
  root.large = header == 16;
  root.container = true;
  if (!ParseBoxes(p + header, moov.size - header, 1, &root.children, error))
    return false;
  // The tree has its own copies, so the raw index, up to 256 MiB, is released before the new one
  // is built.
  raw.clear();
  raw.shrink_to_fit();
  std::vector<Node*> tables;
  CollectTables(root, &tables);

  // A leading file type box stays first; everything else before the index moves down behind it.
  const uint64_t leadEnd = boxes[0].type == kFtyp ? boxes[0].End() : 0;
  uint64_t newMoov = 0;
  // Gives the new place of a source offset, using newMoov as it stands at the call. Take "ftyp" at
  // 0 to 32, "mdat" at 32 to 1032 and an index of 200 bytes behind it: offset 40 becomes 240. Data
  // behind the old index shifts by the growth of the index alone, and the leading box does not
  // move.
  auto map = [&](uint64_t o, uint64_t* to) {
    if (o >= fileSize)
      return Fail(error, "a chunk offset past the end of the file");
    if (o >= moov.offset && o < moov.End())
      return Fail(error, "a chunk offset inside the index");
    *to = o < leadEnd ? o : (o >= moov.End() ? o - moov.size + newMoov : o + newMoov);
    return true;
  };
  // Each pass may widen a table, which grows the index; at most one pass per table.
  for (size_t pass = 0;; ++pass) {
    // The shift depends on the index size, and that on the table widths. A table of 1000 entries
    // grows by 4000 bytes when widened, which can push another table over the limit, so all are
    // checked again until a pass widens none. A table is not narrowed again, so this comes to an
    // end.
    newMoov = NodeSize(root);
    bool widened = false;
    for (Node* t : tables) {
      for (uint64_t e : t->entries) {
        uint64_t to = 0;
        if (!map(e, &to))
          return false;
        // With an index of 5000 bytes, offset 4294965000 becomes 4294970000, above the 32-bit
        // limit of 4294967295.
        if (!t->wide && to > 0xFFFFFFFFull) {
          t->wide = true;
          widened = true;
          break;
        }
      }
    }
    if (!widened)
      break;
    if (pass > tables.size())
      return Fail(error, "the chunk offsets do not settle");
  }
  // The last pass put each entry through map with this same newMoov, so map cannot fail here. The
  // old and new values are also recorded in the plan.
  for (Node* t : tables) {
    for (uint64_t& e : t->entries) {
      uint64_t to = 0;
      map(e, &to);
      plan->offsets.emplace_back(e, to);
      e = to;
    }
  }
  Piece index;
  Serialize(root, &index.bytes);
  // The offsets were shifted by newMoov; an index of any other length would leave them pointing
  // beside their chunks.
  if (index.bytes.size() != newMoov)
    return Fail(error, "the new index has an unexpected size");
  if (leadEnd > 0)
    plan->pieces.push_back({{}, 0, leadEnd});
  plan->pieces.push_back(std::move(index));
  // Empty ranges are left out because Rewrite takes a piece of length 0 for one that carries its
  // own bytes.
  if (moov.offset > leadEnd)
    plan->pieces.push_back({{}, leadEnd, moov.offset - leadEnd});
  if (fileSize > moov.End())
    plan->pieces.push_back({{}, moov.End(), fileSize - moov.End()});
  plan->outputSize = fileSize - moov.size + newMoov;
  return true;
}

bool CMp4FastStart::Rewrite(const std::wstring& path) {
  return Rewrite(path, path);
}

// The source is only read and the output goes to the part file of the target, which is how the
// form with one path can name the same file twice.
bool CMp4FastStart::Rewrite(const std::wstring& sourcePath, const std::wstring& destination) {
  const std::string native = win::ToNativePath(sourcePath);
  const std::string target = win::ToNativePath(destination);
  const int in = open(native.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    melodex::WriteLog(melodex::kLogError, L"CMp4FastStart::Rewrite(), cannot open [%s]: %S", sourcePath.c_str(),
                      in < 0 ? strerror(errno) : "not a file");
    if (in >= 0)
      close(in);
    return false;
  }
  FileSource source(in, static_cast<uint64_t>(st.st_size));
  Plan plan;
  std::string why;
  if (!PlanRewrite(source, &plan, &why)) {
    melodex::WriteLog(melodex::kLogError, L"CMp4FastStart::Rewrite(), [%s] cannot be rewritten: %S",
                      sourcePath.c_str(), why.c_str());
    close(in);
    return false;
  }
  // In place there is nothing to do. For another destination, one piece over the whole file makes
  // this a plain copy.
  if (plan.alreadyFast) {
    if (native == target) {
      close(in);
      return true;
    }
    plan.pieces.push_back({{}, 0, static_cast<uint64_t>(st.st_size)});
  }
  const std::string part = PartPathOf(target);
  // The part file is open to its owner alone until it is complete; then it gets the permissions of
  // the source.
  const int out = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = out >= 0;
  for (size_t i = 0; ok && i < plan.pieces.size(); ++i) {
    const Piece& piece = plan.pieces[i];
    ok = piece.length == 0 ? WriteAll(out, piece.bytes.data(), piece.bytes.size())
                           : CopyRange(in, piece.offset, piece.length, out);
  }
  // Kept for the message below, as the calls in between may change errno.
  const int savedErrno = errno;
  close(in);
  if (out >= 0) {
    struct stat done {};
    ok = ok && fstat(out, &done) == 0 && static_cast<uint64_t>(done.st_size) == plan.outputSize;
    ok = ok && fchmod(out, st.st_mode & 07777) == 0;
    // close comes first in the expression, so the descriptor is closed after a failure too. Its
    // result counts, since some write errors show up only there.
    ok = close(out) == 0 && ok;
  }
  if (!ok || !CommitPartFile(target)) {
    DropPartFile(target);
    melodex::WriteLog(melodex::kLogError, L"CMp4FastStart::Rewrite(), writing [%s] failed: %S", destination.c_str(),
                      strerror(savedErrno));
    return false;
  }
  return true;
}
