/*
 * Passes calls straight to zlib and minizip and hands back their own return codes, and adds two
 * one-shot converters between memory buffers and the gzip format. The pass-throughs keep no state:
 * the stream or archive handle belongs to the caller, who must end or close it. Archives are read
 * by opening, moving to an entry, opening it, reading, closing the entry and closing the archive.
 * Both converters keep their stream local, release it on every path once it is initialised, and
 * set *outLen only on success.
 */
#include <CantixCommon/Compression.h>

#include <algorithm>
#include <climits>

namespace melodex {

// destLen carries the room in dest on entry and the unpacked size on success, so the caller needs
// an upper bound for that size beforehand.
int UncompressCommon(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen) {
  return uncompress(dest, destLen, source, sourceLen);
}

int CompressCommon(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen) {
  return compress2(dest, destLen, source, sourceLen, Z_DEFAULT_COMPRESSION);
}

int Compress2Common(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen, int level) {
  return compress2(dest, destLen, source, sourceLen, level);
}

// The stream's zalloc, zfree, opaque, next_in and avail_in must be set before this call. Negative
// windowBits select raw deflate data, and adding 16 selects gzip.
int InflateInit2Common(z_streamp stream, int windowBits) { return inflateInit2(stream, windowBits); }
int InflateCommon(z_streamp stream, int flush) { return inflate(stream, flush); }
int InflateEndCommon(z_streamp stream) { return inflateEnd(stream); }

void* UnzOpenCommon(const char* path) { return unzOpen(path); }
int UnzGoToFirstFileCommon(void* file) { return unzGoToFirstFile(file); }
int UnzGoToNextFileCommon(void* file) { return unzGoToNextFile(file); }

int UnzGetCurrentFileInfoCommon(void* file, unz_file_info* info, char* fileName, uLong fileNameSize, void* extra,
                                uLong extraSize, char* comment, uLong commentSize) {
  return unzGetCurrentFileInfo(file, info, fileName, fileNameSize, extra, extraSize, comment, commentSize);
}

int UnzOpenCurrentFileCommon(void* file) { return unzOpenCurrentFile(file); }
int UnzReadCurrentFileCommon(void* file, voidp buffer, unsigned len) { return unzReadCurrentFile(file, buffer, len); }
// Gives UNZ_CRCERROR if the entry was read to its end and the checksum does not match, so this
// result matters even after good reads.
int UnzCloseCurrentFileCommon(void* file) { return unzCloseCurrentFile(file); }

int UnzCloseCommon(void* file) {
  if (!file) return UNZ_PARAMERROR;
  return unzClose(file);  // closes an entry that is still open first
}

void* ZipOpenCommon(const char* path, int append) { return zipOpen(path, append); }

int ZipOpenNewFileInZipCommon(void* file, const char* name, const zip_fileinfo* info, const void* extraLocal,
                              uInt extraLocalSize, const void* extraGlobal, uInt extraGlobalSize,
                              const char* comment, int method, int level) {
  return zipOpenNewFileInZip(file, name, info, extraLocal, extraLocalSize, extraGlobal, extraGlobalSize, comment,
                             method, level);
}

int ZipWriteInFileInZipCommon(void* file, const void* data, unsigned len) {
  return zipWriteInFileInZip(file, data, len);
}

// Writes the central directory, without which readers cannot find the entries.
int ZipCloseCommon(void* file, const char* globalComment) { return zipClose(file, globalComment); }

namespace {

// zlib counts in uInt; feed larger buffers in pieces.
uInt Window(uLong remaining) { return static_cast<uInt>(std::min<uLong>(remaining, UINT_MAX)); }

}  // namespace

// Gives 0 on success, and -1 for null or empty arguments, a zlib error or no room for the end of
// the stream. If the room fills while input is left, the result is the count of bytes not taken,
// capped at INT_MAX: 100 bytes given and 60 taken gives 40, with *outLen unchanged.
int gzcompress(const Bytef* data, uLong dataLen, Bytef* out, uLong* outLen) {
  if (!data || dataLen == 0 || !out || !outLen) return -1;
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return -1;
  const uLong room = *outLen;
  uLong taken = 0, written = 0;
  while (taken < dataLen && written < room) {
    stream.next_in = const_cast<Bytef*>(data + taken);
    stream.avail_in = Window(dataLen - taken);
    stream.next_out = out + written;
    stream.avail_out = Window(room - written);
    const uInt inBefore = stream.avail_in, outBefore = stream.avail_out;
    const int ret = deflate(&stream, Z_NO_FLUSH);
    taken += inBefore - stream.avail_in;
    written += outBefore - stream.avail_out;
    if (ret != Z_OK) {
      deflateEnd(&stream);
      return -1;
    }
  }
  if (taken < dataLen) {
    deflateEnd(&stream);
    const uLong left = dataLen - taken;
    return static_cast<int>(std::min<uLong>(left, INT_MAX));
  }
  // All input is taken, but zlib may still hold output back, so Z_FINISH repeats until
  // Z_STREAM_END. Once the room is used up, deflate reports Z_BUF_ERROR, which becomes -1 here.
  for (;;) {
    stream.next_in = nullptr;
    stream.avail_in = 0;
    stream.next_out = out + written;
    stream.avail_out = Window(room - written);
    const uInt outBefore = stream.avail_out;
    const int ret = deflate(&stream, Z_FINISH);
    written += outBefore - stream.avail_out;
    if (ret == Z_STREAM_END) break;
    if (ret != Z_OK) {
      deflateEnd(&stream);
      return -1;
    }
  }
  if (deflateEnd(&stream) != Z_OK) return -1;
  *outLen = written;
  return 0;
}

// Unpacks one gzip member and ignores bytes after it. Filling the room counts as success even if
// the stream goes on: 5 bytes of content with room for 3 gives 0 and *outLen 3.
int gzdecompress(const Bytef* data, uLong dataLen, Bytef* out, uLong* outLen) {
  if (!data || !out || !outLen) return -1;
  z_stream stream{};
  if (inflateInit2(&stream, MAX_WBITS + 16) != Z_OK) return -1;
  const uLong room = *outLen;
  uLong taken = 0, produced = 0;
  bool ended = false;
  // zlib never writes past avail_out, so whole windows keep the exact stop at the room.
  while (produced < room && taken < dataLen) {
    stream.next_in = const_cast<Bytef*>(data + taken);
    stream.avail_in = Window(dataLen - taken);
    stream.next_out = out + produced;
    stream.avail_out = Window(room - produced);
    const uInt inBefore = stream.avail_in, outBefore = stream.avail_out;
    const int ret = inflate(&stream, Z_NO_FLUSH);
    taken += inBefore - stream.avail_in;
    produced += outBefore - stream.avail_out;
    if (ret == Z_STREAM_END) {
      ended = true;
      break;
    }
    // A data error leaves zlib's stream in its error state for good, so no retry can succeed.
    if (ret != Z_OK) {
      inflateEnd(&stream);
      return -1;
    }
  }
  if (inflateEnd(&stream) != Z_OK) return -1;
  // Input that ran out before the stream's end (and before the room filled) is a cut stream, not a result.
  if (!ended && produced < room) return -1;
  *outLen = produced;
  return 0;
}

}  // namespace melodex
