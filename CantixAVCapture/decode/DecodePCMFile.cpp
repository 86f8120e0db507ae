// DecodePCMFile: the first bytes of a scrambled PCM file as a WAV file, with one channel copied into the other.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <CantixAVCapture/CantixAVCapture.h>
#include <CantixCommon/AccompanyScrambler.h>
#include <CantixCommon/Log.h>
#include <win/file.h>

#include "decode/PcmChannels.h"
#include "file/CWavWriter.h"
#include "file/FdIo.h"
#include "file/PartFile.h"

// Reads, descrambles, applies the channel mode given by type and writes WAV data, block by block,
// to a part file that is renamed at the end. The source may be shorter than bytes, which is not an
// error. With bytes 0 the loop is skipped and a WAV without samples is committed.
BOOL DecodePCMFile(const wchar_t* src, const wchar_t* dst, int type, int bytes) {
  if (!src || !*src || !dst || !*dst || bytes < 0) {
    melodex::WriteLog(melodex::kLogError, L"DecodePCMFile(), bad arguments (bytes %d)", bytes);
    return FALSE;
  }
  const int in = open(win::ToNativePath(src).c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    melodex::WriteLog(melodex::kLogError, L"DecodePCMFile(), cannot open [%s]: %S", src, strerror(errno));
    return FALSE;
  }
  const std::string out = win::ToNativePath(dst);
  CWavWriter wav;
  if (!wav.Open(PartPathOf(out), 44100, 2, 16)) {
    melodex::WriteLog(melodex::kLogError, L"DecodePCMFile(), cannot create [%s]: %S", dst, strerror(errno));
    close(in);
    return FALSE;
  }
  // Rounded down to whole frames: 10 bytes become 8.
  size_t left = static_cast<size_t>(bytes) - static_cast<size_t>(bytes) % kPcmBytesPerFrame;
  std::vector<uint8_t> buffer(64 * 1024);
  bool ok = true;
  uint64_t at = 0;
  while (left > 0) {
    const size_t want = std::min(left, buffer.size());
    // Reads at an explicit offset, so at alone decides the position in the source.
    const ssize_t got = PreadFull(in, buffer.data(), want, at);
    if (got < 0) {
      melodex::WriteLog(melodex::kLogError, L"DecodePCMFile(), reading [%s] failed: %S", src, strerror(errno));
      ok = false;
      break;
    }
    // A source ending inside a frame loses that partial frame.
    const size_t n = static_cast<size_t>(got) - static_cast<size_t>(got) % kPcmBytesPerFrame;
    melodex::DescrambleAccompanyBuffer(buffer.data(), n);
    ApplyChannelMode(buffer.data(), n, type);
    if (!wav.Write(buffer.data(), n)) {
      melodex::WriteLog(melodex::kLogError, L"DecodePCMFile(), writing [%s] failed", dst);
      ok = false;
      break;
    }
    left -= n;
    at += n;
    // With 150000 bytes asked of a 100000-byte source, the first read gives 65536 and the second
    // 34464 of 65536 wanted, so the loop ends with 100000 written.
    if (static_cast<size_t>(got) < want)
      break;  // the source ends before the byte count
  }
  close(in);
  // Closed before the rename, so the header has its final size when the file appears under its
  // real name; a failed close prevents the commit.
  ok = wav.Close() && ok;
  if (!ok || !CommitPartFile(out)) {
    DropPartFile(out);
    melodex::WriteLog(melodex::kLogError, L"DecodePCMFile(), [%s] -> [%s] failed", src, dst);
    return FALSE;
  }
  melodex::WriteLog(melodex::kLogInfo, L"DecodePCMFile(), [%s] -> [%s], type %d, %u bytes", src, dst, type,
                    wav.DataBytes());
  return TRUE;
}
