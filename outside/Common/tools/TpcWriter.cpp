/*
 * Turns a folder, or a ready list of names and bytes, into a zip package. WriteTpcFolder collects
 * the files in sorted order, reads them into memory and hands them to WriteTpcEntries. There
 * worker threads first deflate the entries, each into its own slot, and then a single thread
 * writes the results raw, in list order, with sizes and CRCs known beforehand. The archive grows
 * under a temporary name and is renamed to its final one only after everything has succeeded; on
 * failure the caller gets false and a message, and the unfinished archive is removed.
 */
#include "TpcWriter.h"

#include <minizip/zip.h>
#include <stdio.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace nvcommon {
namespace {

// 1980-01-01 00:00, the first day a zip date can name.
constexpr uLong kFixedDosDate = 0x00210000;

// An entry deflated ahead of its writing (raw deflate, as the zip stores it) with its CRC.
struct Deflated {
  std::vector<uint8_t> bytes;
  uLong crc = 0;
  bool ok = false;
};

Deflated Deflate(const std::vector<uint8_t>& in, int level) {
  Deflated out;
  out.crc = crc32(0L, in.data(), static_cast<uInt>(0));
  for (size_t at = 0; at < in.size();) {
    const uInt n = static_cast<uInt>(std::min<size_t>(in.size() - at, 1u << 30));
    out.crc = crc32(out.crc, in.data() + at, n);
    at += n;
  }
  z_stream z{};
  // Negative window bits give raw deflate without zlib's header and trailer, as the zip entry
  // opened later expects.
  if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
    return out;
  out.bytes.resize(deflateBound(&z, in.size()));
  z.next_in = const_cast<Bytef*>(in.data());
  z.next_out = out.bytes.data();
  size_t inLeft = in.size(), outLeft = out.bytes.size();
  int rc = Z_OK;
  while (rc == Z_OK) {
    // zlib counts in 32 bits: feed and drain at most 1 GiB a turn.
    const uInt inTurn = static_cast<uInt>(std::min<size_t>(inLeft, 1u << 30));
    const uInt outTurn = static_cast<uInt>(std::min<size_t>(outLeft, 1u << 30));
    z.avail_in = inTurn;
    z.avail_out = outTurn;
    // Z_FINISH only when the turn holds all input left: of 2.5 GiB taken in turns of 1, 1 and 0.5
    // GiB, just the last finishes the stream.
    rc = deflate(&z, inLeft == inTurn ? Z_FINISH : Z_NO_FLUSH);
    inLeft -= inTurn - z.avail_in;
    outLeft -= outTurn - z.avail_out;
    // No progress in this turn is not an error while output room is left.
    if (rc == Z_BUF_ERROR && outLeft > 0)
      rc = Z_OK;
  }
  out.ok = rc == Z_STREAM_END;
  out.bytes.resize(out.bytes.size() - outLeft);
  deflateEnd(&z);
  return out;
}

// Every entry to deflate, on the machine's cores: the writing that follows is sequential and cheap.
std::vector<Deflated> DeflateAll(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries, int level) {
  std::vector<Deflated> out(entries.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    // Each index goes to one thread, which writes only that slot, so the results need no lock and
    // keep the entries' order.
    for (size_t i; (i = next.fetch_add(1)) < entries.size();) {
      const auto& [name, bytes] = entries[i];
      // An empty name is skipped too; its slot stays not ok and makes WriteTpcEntries fail.
      if (!name.empty() && name.back() != '/')
        out[i] = Deflate(bytes, level);
    }
  };
  const unsigned threads = std::min<unsigned>(std::max(1u, std::thread::hardware_concurrency()), 8);
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread works too: three entries need two helpers at most.
  for (unsigned t = 1; t < threads && t < entries.size(); ++t)
    pool.emplace_back(work);
  work();
  for (auto& t : pool)
    t.join();
  return out;
}

}  // namespace

bool WriteTpcEntries(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries,
                     const std::string& outPath,
                     std::string* error,
                     int level) {
  std::string temp = outPath + ".part";
  zipFile zf = zipOpen64(temp.c_str(), APPEND_STATUS_CREATE);
  if (!zf) {
    *error = "cannot create " + temp;
    return false;
  }
  bool ok = true;
  const std::vector<Deflated> deflated = DeflateAll(entries, level);
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& [name, bytes] = entries[i];
    zip_fileinfo info{};
    info.dosDate = kFixedDosDate;
    bool folder = !name.empty() && name.back() == '/';
    if (!folder && !deflated[i].ok) {
      *error = "cannot deflate the entry " + name;
      ok = false;
      break;
    }
    // Written raw: the entry's deflate stream and CRC were made above.
    int rc = zipOpenNewFileInZip4_64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, folder ? 0 : Z_DEFLATED,
                                     folder ? 0 : level, folder ? 0 : 1, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                     nullptr, 0, 0, 1u << 11 /* UTF-8 names */, bytes.size() >= 0xFFFFFFFFu ? 1 : 0);
    const std::vector<uint8_t>& out = folder ? bytes : deflated[i].bytes;
    for (size_t at = 0; rc == ZIP_OK && at < out.size();) {
      const unsigned n = static_cast<unsigned>(std::min<size_t>(out.size() - at, 1u << 30));
      rc = zipWriteInFileInZip(zf, out.data() + at, n);
      at += n;
    }
    // A raw close must be told the original size and CRC, as the zip library saw only deflated
    // bytes.
    if (rc == ZIP_OK)
      rc = folder ? zipCloseFileInZip(zf) : zipCloseFileInZipRaw64(zf, bytes.size(), deflated[i].crc);
    if (rc != ZIP_OK) {
      *error = "cannot write the entry " + name;
      ok = false;
      break;
    }
  }
  // Closed after a failure too, to let go of the file before it is removed; an earlier message is
  // kept.
  if (zipClose(zf, nullptr) != ZIP_OK && ok) {
    *error = "cannot finish " + temp;
    ok = false;
  }
  std::error_code ec;
  if (ok)
    std::filesystem::rename(temp, outPath, ec);
  if (ok && ec) {
    *error = "cannot rename " + temp + ": " + ec.message();
    ok = false;
  }
  if (!ok)
    std::filesystem::remove(temp, ec);
  return ok;
}

bool WriteTpcFolder(const std::string& folder, const std::string& outPath, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    *error = "not a folder: " + folder;
    return false;
  }
  std::vector<std::string> names;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string leaf = it->path().filename().string();
    if (!leaf.empty() && leaf[0] == '.') {
      if (it->is_directory())
        it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file())
      names.push_back(fs::relative(it->path(), folder).generic_string());
  }
  if (ec) {
    *error = "cannot list " + folder + ": " + ec.message();
    return false;
  }
  // The listing order is unspecified; sorting, with the fixed date, makes the same files give the
  // same package.
  std::sort(names.begin(), names.end());
  std::vector<std::pair<std::string, std::vector<uint8_t>>> entries;
  for (const std::string& name : names) {
    std::ifstream in(fs::path(folder) / name, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened has failed without reaching its end, which tells it from an
    // empty one.
    if (!in.good() && !in.eof()) {
      *error = "cannot read " + name;
      return false;
    }
    entries.emplace_back(name, std::move(bytes));
  }
  return WriteTpcEntries(entries, outPath, error);
}

}  // namespace nvcommon
