/*
 * Tests gzip packing into caller-sized buffers, and thin wrappers that pass zlib and minizip
 * results through. Data goes both ways between this code and the gzip and unzip command-line
 * tools, so the formats are checked against outside programs and not just against themselves.
 * Lengths are in-out values throughout: the caller sets the room, the call replaces it with the
 * size used, and it has to be set again before reuse.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <CantixCommon/Compression.h>

#include "testing/TestHome.h"

namespace {

// Six letters from a fixed seed: the data shrinks well and is the same on each run.
std::vector<Bytef> Text(size_t n) {
  std::vector<Bytef> v(n);
  std::mt19937 gen(7);
  for (auto& b : v) b = static_cast<Bytef>('a' + gen() % 6);  // compressible
  return v;
}

// Uses the full byte range, so the data hardly shrinks and fills a small output buffer while input
// is still waiting.
std::vector<Bytef> Noise(size_t n) {
  std::vector<Bytef> v(n);
  std::mt19937 gen(8);
  for (auto& b : v) b = static_cast<Bytef>(gen());
  return v;
}

// The 1024 extra bytes leave room for the header and trailer even when the data is short; the
// result is then cut to the size written.
std::vector<Bytef> Gzip(const std::vector<Bytef>& data) {
  std::vector<Bytef> out(data.size() + 1024);
  uLong len = out.size();
  EXPECT_EQ(melodex::gzcompress(data.data(), data.size(), out.data(), &len), 0);
  out.resize(len);
  return out;
}

// 0 means that the command ran and reported success.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// Builds the name but does not create the tmp folder, which has to exist already.
std::string TempPath(const std::string& name) { return vocora::testing::TestHome() + "/tmp/" + name; }

}  // namespace

TEST(Gzip, RoundTripAndGzipToolAcceptsOutput) {
  const auto data = Text(100000);
  const auto gz = Gzip(data);
  // 18 bytes are the fixed gzip header (10) and trailer (8), so a longer result must hold packed
  // data.
  ASSERT_GT(gz.size(), 18u);
  const std::string path = TempPath("out.gz");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // tool reads it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(gz.data()), gz.size());
  EXPECT_EQ(Shell("gzip -t '" + path + "'"), 0);

  std::vector<Bytef> back(data.size());
  uLong len = back.size();
  ASSERT_EQ(melodex::gzdecompress(gz.data(), gz.size(), back.data(), &len), 0);
  EXPECT_EQ(len, data.size());
  EXPECT_EQ(back, data);
}

TEST(Gzip, ReadsWhatTheGzipToolWrites) {
  const auto data = Text(5000);
  const std::string path = TempPath("tool.txt");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
  // -k keeps the input and -f overwrites a result left by an earlier run. The tool also stores the
  // file name in the header, an optional field the reader has to skip.
  ASSERT_EQ(Shell("gzip -kf '" + path + "'"), 0);
  std::ifstream in(path + ".gz", std::ios::binary);
  std::vector<Bytef> gz((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The room is 10 bytes too large, so the returned length has to come from the stream and not
  // from the buffer.
  std::vector<Bytef> back(data.size() + 10);
  uLong len = back.size();
  ASSERT_EQ(melodex::gzdecompress(gz.data(), gz.size(), back.data(), &len), 0);
  back.resize(len);
  EXPECT_EQ(back, data);
}

TEST(Gzip, CompressErrorsAndFullRoom) {
  Bytef out[64];
  uLong len = sizeof(out);
  const auto data = Noise(300000);
  EXPECT_EQ(melodex::gzcompress(data.data(), 0, out, &len), -1);
  EXPECT_EQ(melodex::gzcompress(nullptr, 10, out, &len), -1);
  // The room fills while input is still being taken: the count of input bytes left.
  std::vector<Bytef> small(1000);
  len = small.size();
  // The result has three meanings: 0 for success, -1 for an error, and a positive number of input
  // bytes not taken. A test for non-zero alone would mix up the last two.
  const int left = melodex::gzcompress(data.data(), data.size(), small.data(), &len);
  EXPECT_GT(left, 0);
  EXPECT_LT(left, static_cast<int>(data.size()));
  // All input taken, but the room fills during the final flush.
  const auto text = Text(3000);
  std::vector<Bytef> tiny(40);
  len = tiny.size();
  // The compressor can hold 3000 letters inside before it writes much, so no input is left to
  // count when 40 bytes prove too few, and the result is -1.
  EXPECT_EQ(melodex::gzcompress(text.data(), text.size(), tiny.data(), &len), -1);
}

TEST(Gzip, DecompressIsBoundedByTheRoomAndRejectsBadInput) {
  const auto data = Text(50000);
  const auto gz = Gzip(data);
  std::vector<Bytef> part(1234, 0xEE);
  part.push_back(0x55);  // guard byte beyond the room
  uLong len = 1234;
  // A full room counts as success. When the returned length equals the room, the caller cannot
  // tell from the result whether more data followed.
  ASSERT_EQ(melodex::gzdecompress(gz.data(), gz.size(), part.data(), &len), 0);
  EXPECT_EQ(len, 1234u);
  EXPECT_TRUE(std::equal(part.begin(), part.begin() + 1234, data.begin()));
  EXPECT_EQ(part.back(), 0x55);

  // A bomb: 64 MiB of zeros squeezed small, read with a 1 MiB limit, never grows beyond it.
  std::vector<Bytef> zeros(64u << 20);
  // Deflate shrinks zeros by about 1000 to 1, so a 500th of the input, some 134000 bytes, is
  // ample.
  std::vector<Bytef> bomb(zeros.size() / 500);
  uLong bombLen = bomb.size();
  ASSERT_EQ(melodex::gzcompress(zeros.data(), zeros.size(), bomb.data(), &bombLen), 0);
  // Gives the 64 MiB back before the limited read.
  zeros = {};
  std::vector<Bytef> limited(1u << 20);
  len = limited.size();
  EXPECT_EQ(melodex::gzdecompress(bomb.data(), bombLen, limited.data(), &len), 0);
  EXPECT_EQ(len, limited.size());

  const Bytef notGzip[] = "plain text, not gzip";
  len = 100;
  std::vector<Bytef> out(100);
  EXPECT_EQ(melodex::gzdecompress(notGzip, sizeof(notGzip), out.data(), &len), -1);

  // A stream cut before its end is not taken for a whole one.
  std::vector<Bytef> whole(data.size() + 100);
  len = whole.size();
  EXPECT_EQ(melodex::gzdecompress(gz.data(), gz.size() - 6, whole.data(), &len), -1);

  auto corrupt = gz;
  // The trailer is four checksum bytes followed by four length bytes, so size - 5 is the last byte
  // of the checksum.
  corrupt[corrupt.size() - 5] ^= 0xFF;  // the length in the trailer
  len = whole.size();
  EXPECT_EQ(melodex::gzdecompress(corrupt.data(), corrupt.size(), whole.data(), &len), -1);
}

TEST(ThinWrappers, CompressAndUncompressPassZlibResults) {
  const auto data = Text(10000);
  std::vector<Bytef> packed(compressBound(data.size()));
  uLongf packedLen = packed.size();
  ASSERT_EQ(melodex::CompressCommon(packed.data(), &packedLen, data.data(), data.size()), Z_OK);
  std::vector<Bytef> back(data.size());
  uLongf backLen = back.size();
  ASSERT_EQ(melodex::UncompressCommon(back.data(), &backLen, packed.data(), packedLen), Z_OK);
  EXPECT_EQ(back, data);
  // A room of 10 bytes for 10000 bytes of text brings out zlib's own buffer error, passed on
  // unchanged.
  backLen = 10;
  EXPECT_EQ(melodex::UncompressCommon(back.data(), &backLen, packed.data(), packedLen), Z_BUF_ERROR);
  packedLen = packed.size();
  // Level 42 lies outside zlib's range of -1 to 9.
  EXPECT_EQ(melodex::Compress2Common(packed.data(), &packedLen, data.data(), data.size(), 42), Z_STREAM_ERROR);

  z_stream stream{};
  ASSERT_EQ(melodex::InflateInit2Common(&stream, MAX_WBITS), Z_OK);
  // The length is set back to the full room because the failed call above may have changed it.
  packedLen = packed.size();
  melodex::Compress2Common(packed.data(), &packedLen, data.data(), data.size(), 9);
  stream.next_in = packed.data();
  stream.avail_in = static_cast<uInt>(packedLen);
  stream.next_out = back.data();
  stream.avail_out = static_cast<uInt>(back.size());
  // All input and enough room are supplied up front, so one call with Z_FINISH reaches the end of
  // the stream.
  EXPECT_EQ(melodex::InflateCommon(&stream, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(stream.total_out, data.size());
  EXPECT_EQ(melodex::InflateEndCommon(&stream), Z_OK);
}

TEST(ThinWrappers, ZipWrittenListsWithUnzipAndReadsBack) {
  const std::string path = TempPath("logs.zip");
  void* zip = melodex::ZipOpenCommon(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zip, nullptr);
  const struct {
    const char* name;
    std::vector<Bytef> data;
  } entries[] = {{"a.log", Text(3000)}, {"dir/b.log", Noise(777)}};
  for (const auto& e : entries) {
    zip_fileinfo info{};
    // Entries are not closed one by one: opening the next entry, or closing the archive, ends the
    // one before.
    ASSERT_EQ(melodex::ZipOpenNewFileInZipCommon(zip, e.name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                                 Z_DEFAULT_COMPRESSION),
              ZIP_OK);
    ASSERT_EQ(melodex::ZipWriteInFileInZipCommon(zip, e.data.data(), static_cast<unsigned>(e.data.size())), ZIP_OK);
  }
  ASSERT_EQ(melodex::ZipCloseCommon(zip, "vocora logs"), ZIP_OK);
  EXPECT_EQ(Shell("unzip -l '" + path + "' | grep -q 'dir/b.log'"), 0);
  EXPECT_EQ(Shell("unzip -tq '" + path + "' >/dev/null"), 0);

  void* unz = melodex::UnzOpenCommon(path.c_str());
  ASSERT_NE(unz, nullptr);
  ASSERT_EQ(melodex::UnzGoToFirstFileCommon(unz), UNZ_OK);
  for (const auto& e : entries) {
    unz_file_info info{};
    char name[64];
    ASSERT_EQ(melodex::UnzGetCurrentFileInfoCommon(unz, &info, name, sizeof(name), nullptr, 0, nullptr, 0), UNZ_OK);
    EXPECT_STREQ(name, e.name);
    EXPECT_EQ(info.uncompressed_size, e.data.size());
    ASSERT_EQ(melodex::UnzOpenCurrentFileCommon(unz), UNZ_OK);
    // The 10 extra bytes would let an entry that is longer than recorded show up in the returned
    // count.
    std::vector<Bytef> back(e.data.size() + 10);
    EXPECT_EQ(melodex::UnzReadCurrentFileCommon(unz, back.data(), static_cast<unsigned>(back.size())),
              static_cast<int>(e.data.size()));
    back.resize(e.data.size());
    EXPECT_EQ(back, e.data);
    EXPECT_EQ(melodex::UnzCloseCurrentFileCommon(unz), UNZ_OK);
    // The result is not checked, because this step already fails on the last entry. The call after
    // the loop shows that the end is still reported when asked again.
    melodex::UnzGoToNextFileCommon(unz);
  }
  EXPECT_EQ(melodex::UnzGoToNextFileCommon(unz), UNZ_END_OF_LIST_OF_FILE);
  ASSERT_EQ(melodex::UnzGoToFirstFileCommon(unz), UNZ_OK);
  ASSERT_EQ(melodex::UnzOpenCurrentFileCommon(unz), UNZ_OK);  // left open: close ends it first
  EXPECT_EQ(melodex::UnzCloseCommon(unz), UNZ_OK);
  EXPECT_EQ(melodex::UnzCloseCommon(nullptr), -102);
  EXPECT_EQ(melodex::UnzOpenCommon(TempPath("missing.zip").c_str()), nullptr);
}
