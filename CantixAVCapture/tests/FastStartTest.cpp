/*
 * Checks CMp4FastStart, which moves the index box (moov) of an MP4 file in front of its media
 * data. PlanRewrite reads boxes through a Source and returns a plan: the pieces of the new file in
 * order, and the old and new offset of each chunk. The tests build small files in memory from
 * nested boxes, plan them, and join the pieces themselves. Rewrite does the same on real files,
 * which are compared by their bytes and their decoded content before and after.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "MediaFixtures.h"
#include "file/CMp4FastStart.h"
#include "testing/TestHome.h"

namespace {

using avtest::Exists;
using avtest::W;

// ---- boxes built by hand ----
std::string U32(uint32_t v) {
  // MP4 numbers are big-endian. The list of four chars keeps zero bytes, at which a C string would
  // end.
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string U64(uint64_t v) {
  return U32(static_cast<uint32_t>(v >> 32)) + U32(static_cast<uint32_t>(v));
}
// The length counts the 8-byte header as well, so an empty box has length 8. The type must have
// exactly four characters.
std::string Box(const char* type, const std::string& content) {
  return U32(static_cast<uint32_t>(8 + content.size())) + type + content;
}
// A 32-bit length of 1 says that the real length follows the type as 64 bits, which makes the
// header 16 bytes.
std::string LargeBox(const char* type, const std::string& content) {
  return U32(1) + type + U64(16 + content.size()) + content;
}
// A zero version-and-flags word, the entry count, then the 32-bit offsets from the start of the
// file. Three entries make a box of 8 + 8 + 12 = 28 bytes.
std::string Stco(const std::vector<uint32_t>& offsets) {
  std::string c = U32(0) + U32(static_cast<uint32_t>(offsets.size()));
  for (uint32_t o : offsets)
    c += U32(o);
  return Box("stco", c);
}
// The same layout as Stco with 8 bytes an entry.
std::string Co64(const std::vector<uint64_t>& offsets) {
  std::string c = U32(0) + U32(static_cast<uint32_t>(offsets.size()));
  for (uint64_t o : offsets)
    c += U64(o);
  return Box("co64", c);
}
// Puts the table at trak/mdia/minf/stbl, where MP4 keeps it, so the code under test has to walk
// down through each level. The tkhd and stsd boxes hold filler bytes only.
std::string Trak(const std::string& table) {
  return Box("trak", Box("tkhd", std::string(20, '\1')) +
                         Box("mdia", Box("minf", Box("stbl", Box("stsd", std::string(12, '\2')) + table))));
}

class MemorySource final : public CMp4FastStart::Source {
 public:
  explicit MemorySource(std::string bytes) : m_bytes(std::move(bytes)) {}
  uint64_t Size() const override { return m_bytes.size(); }
  bool ReadAt(uint64_t offset, void* out, size_t n) override {
    // Compares n with what is left instead of adding it to offset, since the sum could wrap.
    if (offset > m_bytes.size() || n > m_bytes.size() - offset)
      return false;
    memcpy(out, m_bytes.data() + offset, n);
    return true;
  }
  const std::string& Bytes() const { return m_bytes; }

 private:
  std::string m_bytes;
};

// A piece of length 0 carries its own bytes, such as the rebuilt index; any other is a range
// copied from the input.
std::string Apply(const CMp4FastStart::Plan& plan, const std::string& input) {
  std::string out;
  for (const auto& p : plan.pieces)
    out += p.length == 0 ? p.bytes : input.substr(p.offset, p.length);
  return out;
}

// ftyp, a free box, media data (64-bit length) with a marker at each chunk, then the index with a 32-bit and a
// 64-bit table and a box of its own with a 64-bit length.
std::string SmallFile(std::vector<uint64_t>* chunks) {
  const std::string ftyp = Box("ftyp", "isom" + U32(0x200) + "isomiso2");
  const std::string free = Box("free", "");
  std::string media(3000, '.');
  // 24 bytes of ftyp, 8 of free and the 16-byte mdat header put the data at 48, so the first chunk
  // is at 148.
  const size_t dataAt = ftyp.size() + free.size() + 16;
  chunks->clear();
  for (size_t i = 0; i < 5; ++i) {
    const size_t at = 100 + i * 500;
    // The marker, such as "chunk#0!", is 8 characters and replaces 8, so the media keeps its
    // length and later offsets stay right.
    media.replace(at, 8, "chunk#" + std::to_string(i) + "!");
    chunks->push_back(dataAt + at);
  }
  const std::string moov =
      Box("moov", Box("mvhd", std::string(100, '\3')) +
                      Trak(Stco({static_cast<uint32_t>((*chunks)[0]), static_cast<uint32_t>((*chunks)[1]),
                                 static_cast<uint32_t>((*chunks)[2])})) +
                      Trak(Co64({(*chunks)[3], (*chunks)[4]})) + LargeBox("udta", "kept as it is"));
  return ftyp + free + LargeBox("mdat", media) + moov;
}

TEST(FastStart, MovesTheIndexAndItsChunkOffsets) {
  std::vector<uint64_t> chunks;
  MemorySource in(SmallFile(&chunks));
  CMp4FastStart::Plan plan;
  std::string why;
  ASSERT_TRUE(CMp4FastStart::PlanRewrite(in, &plan, &why)) << why;
  ASSERT_FALSE(plan.alreadyFast);
  const std::string out = Apply(plan, in.Bytes());
  // No table had to be widened, so the file only changes its order and not its size.
  EXPECT_EQ(in.Bytes().size(), out.size());
  EXPECT_EQ(plan.outputSize, out.size());
  EXPECT_EQ("ftyp", out.substr(4, 4));
  // ftyp stays first with its 24 bytes, so the index starts at 24 and its type is at 28.
  EXPECT_EQ("moov", out.substr(28, 4));
  ASSERT_EQ(chunks.size(), plan.offsets.size());
  for (const auto& [from, to] : plan.offsets) {
    // Follows each chunk from its old offset to its new one: the same marker must stand at both.
    // The next line makes sure that it is a marker and not two equal runs of filler.
    EXPECT_EQ(in.Bytes().substr(from, 8), out.substr(to, 8));
    EXPECT_EQ("chunk#", out.substr(to, 6));
  }
  EXPECT_NE(std::string::npos, out.find("kept as it is"));
  // Done once: the new file needs nothing more.
  MemorySource again(out);
  CMp4FastStart::Plan second;
  ASSERT_TRUE(CMp4FastStart::PlanRewrite(again, &second, &why)) << why;
  EXPECT_TRUE(second.alreadyFast);
}

// A 5 GiB file whose chunks lie beyond 4 GiB once the index is in front: only the headers and the index exist.
class SparseSource final : public CMp4FastStart::Source {
 public:
  SparseSource(uint64_t size, std::vector<std::pair<uint64_t, std::string>> parts)
      : m_size(size), m_parts(std::move(parts)) {}
  uint64_t Size() const override { return m_size; }
  bool ReadAt(uint64_t offset, void* out, size_t n) override {
    if (offset > m_size || n > m_size - offset)
      return false;
    memset(out, 0, n);
    for (const auto& [at, bytes] : m_parts) {
      // Copies only the overlap of the read and the part. With a part of 32 bytes at 0 and a read
      // of 16 at 24, lo is 24 and hi is 32, so 8 bytes are copied and the rest stays zero.
      const uint64_t lo = std::max(at, offset), hi = std::min(at + bytes.size(), offset + n);
      if (lo < hi)
        memcpy(static_cast<char*>(out) + (lo - offset), bytes.data() + (lo - at), hi - lo);
    }
    return true;
  }

 private:
  uint64_t m_size;
  std::vector<std::pair<uint64_t, std::string>> m_parts;
};

TEST(FastStart, A32BitTableThatWouldOverflowBecomes64Bit) {
  const std::string ftyp = Box("ftyp", "isom" + U32(0));
  const uint64_t size = 5ull << 30;
  // Only 16 below 4 GiB, so a shift of 16 bytes or more no longer fits into 32 bits.
  const uint32_t high = 0xFFFFFFF0u;  // moves past 4 GiB once the index is in front
  const std::string moov = Box("moov", Trak(Stco({100, high})) + Trak(Co64({200})));
  const uint64_t moovAt = size - moov.size();
  // The media box runs from the end of ftyp to the start of the index, its own header included, so
  // the boxes fill the file without a gap.
  const std::string mdatHeader = U32(1) + "mdat" + U64(moovAt - ftyp.size());
  SparseSource in(size, {{0, ftyp + mdatHeader}, {moovAt, moov}});
  CMp4FastStart::Plan plan;
  std::string why;
  ASSERT_TRUE(CMp4FastStart::PlanRewrite(in, &plan, &why)) << why;
  ASSERT_EQ(3u, plan.pieces.size());  // ftyp, index, media data (nothing came after the index)
  const std::string& index = plan.pieces[1].bytes;
  // The whole table is converted, so the entry 100 is widened too although it would still fit.
  EXPECT_EQ(moov.size() + 8, index.size());  // two entries widened by 4 bytes each
  EXPECT_EQ(std::string::npos, index.find("stco"));
  EXPECT_EQ(size + 8, plan.outputSize);
  // Widening makes the index longer, which moves the chunks further. The shift must therefore be
  // the final index size, with the 8 added bytes, and not the old one.
  const uint64_t newMoov = index.size();
  const std::vector<std::pair<uint64_t, uint64_t>> expected = {
      {100, 100 + newMoov}, {high, high + newMoov}, {200, 200 + newMoov}};
  EXPECT_EQ(expected, plan.offsets);
  EXPECT_NE(std::string::npos, index.find(U64(high + newMoov)));
}

TEST(FastStart, DoubtfulFilesAreRefused) {
  const std::string ftyp = Box("ftyp", "isom" + U32(0));
  const std::string mdat = Box("mdat", std::string(200, 'x'));
  // A valid offset, 12 bytes into the media content, so that a case using it is refused for the
  // reason in its name and not for a bad chunk.
  const uint32_t inData = static_cast<uint32_t>(ftyp.size() + 20);
  auto moovWith = [&](const std::string& inner) { return Box("moov", inner); };
  std::string deep = Trak(Stco({inData}));
  for (int i = 0; i < 20; ++i)
    deep = Box("moov", deep);
  // Claims 1000 entries but holds one.
  std::string badCount = U32(0) + U32(1000) + U32(inData);
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"a box past the end", ftyp + mdat + U32(500) + "moov" + std::string(20, 0)},
      {"a box shorter than its header", ftyp + U32(4) + "mdat" + mdat},
      {"a cut-off header", ftyp + mdat + moovWith(Trak(Stco({inData}))) + std::string(3, 0)},
      {"a 64-bit length shorter than its header", ftyp + U32(1) + "mdat" + U64(8) + mdat},
      {"a 64-bit length past the end", ftyp + U32(1) + "mdat" + U64(1ull << 40)},
      {"a box of length 0 inside the index", ftyp + mdat + moovWith(U32(0) + "trak" + std::string(8, 0))},
      {"a child past its parent", ftyp + mdat + moovWith(U32(400) + "trak")},
      {"more entries than the table holds", ftyp + mdat + moovWith(Trak(Box("stco", badCount)))},
      {"a chunk offset past the end", ftyp + mdat + moovWith(Trak(Stco({1u << 30})))},
      {"a chunk offset inside the index", ftyp + mdat + moovWith(Trak(Stco({static_cast<uint32_t>(ftyp.size() + mdat.size() + 10)})))},
      {"boxes nested too deep", ftyp + mdat + deep},
      {"two indexes", ftyp + mdat + moovWith("") + moovWith("")},
      {"no index", ftyp + mdat},
      {"a fragment before the index", ftyp + mdat + Box("moof", "") + moovWith("")},
  };
  for (const Case& c : cases) {
    MemorySource in(c.file);
    CMp4FastStart::Plan plan;
    std::string why;
    EXPECT_FALSE(CMp4FastStart::PlanRewrite(in, &plan, &why)) << c.name;
    // A refusal must also give its reason.
    EXPECT_FALSE(why.empty()) << c.name;
  }
  // Already fast, or nothing to move: done without a change.
  for (const std::string& file : {ftyp + moovWith(Trak(Stco({100}))) + mdat, ftyp + moovWith(""),
                                  ftyp + moovWith("") + U32(0) + "mdat" + std::string(50, 'y')}) {
    // The first file has its index in front already and the second has no media data. In the third
    // the media box has length 0, which at the top level means up to the end of the file; inside
    // the index that same length is refused above.
    MemorySource in(file);
    CMp4FastStart::Plan plan;
    std::string why;
    EXPECT_TRUE(CMp4FastStart::PlanRewrite(in, &plan, &why)) << why;
    EXPECT_TRUE(plan.alreadyFast);
  }
}

TEST(FastStart, RewritesAWorkThatPlaysTheSame) {
  const std::string dir = vocora::testing::MakeTempDir("fast");
  for (bool audioOnly : {false, true}) {
    SCOPED_TRACE(audioOnly ? "audio work" : "video work");
    const std::string work = dir + (audioOnly ? "/work.m4a" : "/work.mp4");
    ASSERT_TRUE(avtest::MakeMp4(work, 4, audioOnly));
    // The index has to start out last; otherwise Rewrite would have nothing to move and the checks
    // below would prove nothing.
    ASSERT_EQ("ftyp free mdat moov", avtest::ProbeTopBoxes(work));
    // Taken now, because the work is later replaced in place and the old version is gone.
    const std::vector<uint8_t> samples = avtest::CliPcm(work);
    const std::string frames = audioOnly ? "" : avtest::CliVideoFrames(work);
    const auto size = std::filesystem::file_size(work);
    // Set so that the check further down can see whether the replaced file keeps its permissions.
    chmod(work.c_str(), 0640);

    // Into a new file: the work itself stays as it was.
    const std::vector<uint8_t> original = avtest::ReadFile(work);
    const std::string copy = work + ".fast.mp4";
    ASSERT_TRUE(CMp4FastStart::Rewrite(W(work), W(copy)));
    EXPECT_EQ(original, avtest::ReadFile(work));
    EXPECT_EQ("ftyp moov free mdat", avtest::ProbeTopBoxes(copy));
    EXPECT_FALSE(Exists(copy + ".part"));

    // With one path the work itself is replaced; the result must be the same bytes as the copy
    // made with two.
    ASSERT_TRUE(CMp4FastStart::Rewrite(W(work)));
    EXPECT_EQ(avtest::ReadFile(copy), avtest::ReadFile(work));
    EXPECT_EQ("ftyp moov free mdat", avtest::ProbeTopBoxes(work));
    EXPECT_EQ(samples, avtest::CliPcm(work));
    if (!audioOnly) {
      ASSERT_FALSE(frames.empty());
      EXPECT_EQ(frames, avtest::CliVideoFrames(work));
    }
    // A short work has no offsets near 4 GiB, so its tables keep their width and the file its
    // size.
    EXPECT_EQ(size, std::filesystem::file_size(work));
    EXPECT_FALSE(Exists(work + ".part"));
    struct stat st {};
    stat(work.c_str(), &st);
    EXPECT_EQ(0640u, st.st_mode & 0777);

    // A second rewrite has nothing to do and leaves the bytes alone; into a new file it copies them.
    const std::vector<uint8_t> done = avtest::ReadFile(work);
    ASSERT_TRUE(CMp4FastStart::Rewrite(W(work)));
    EXPECT_EQ(done, avtest::ReadFile(work));
    ASSERT_TRUE(CMp4FastStart::Rewrite(W(work), W(copy + "2")));
    EXPECT_EQ(done, avtest::ReadFile(copy + "2"));
  }
}

TEST(FastStart, AFailedRewriteKeepsTheFile) {
  const std::string dir = vocora::testing::MakeTempDir("fast");
  const std::string work = dir + "/work.m4a";
  ASSERT_TRUE(avtest::MakeMp4(work, 1, true));
  const std::vector<uint8_t> before = avtest::ReadFile(work);
  // The part file cannot be made.
  ASSERT_TRUE(std::filesystem::create_directory(work + ".part"));
  // A directory now has the name of the part file, so that file cannot be opened for writing.
  EXPECT_FALSE(CMp4FastStart::Rewrite(W(work)));
  EXPECT_EQ(before, avtest::ReadFile(work));
  std::filesystem::remove(work + ".part");
  // A damaged file: its index is cut short.
  std::vector<uint8_t> cut = before;
  // The index is the last box in a work from MakeMp4, so without these 10 bytes its stated length
  // runs past the end of the file.
  cut.resize(cut.size() - 10);
  ASSERT_TRUE(avtest::WriteFile(work, cut));
  EXPECT_FALSE(CMp4FastStart::Rewrite(W(work)));
  EXPECT_EQ(cut, avtest::ReadFile(work));
  EXPECT_FALSE(Exists(work + ".part"));
  EXPECT_FALSE(CMp4FastStart::Rewrite(W(dir + "/missing.mp4")));
}

}  // namespace
