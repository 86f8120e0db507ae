// DecodeAAC: a plain accompaniment file to scrambled 44100/2/16 PCM, through a part file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <CantixAVCapture/CantixAVCapture.h>
#include <CantixCommon/AccompanyScrambler.h>
#include <CantixCommon/Log.h>
#include <win/file.h>

#include "file/FdIo.h"
#include "file/PartFile.h"
#include "media/CAudioFileReader.h"

// Decodes in blocks, scrambles each in place and appends it to a part file. The destination is
// replaced only by the final commit, so a failure while decoding or writing leaves an older file
// there as it was. Returns TRUE only when at least one byte was written and the commit succeeded.
BOOL DecodeAAC(const wchar_t* srcAac, const wchar_t* dstPcm) {
  if (!srcAac || !*srcAac || !dstPcm || !*dstPcm) {
    melodex::WriteLog(melodex::kLogError, L"DecodeAAC(), empty path");
    return FALSE;
  }
  CAudioFileReader reader;
  if (!reader.Open(srcAac)) {
    melodex::WriteLog(melodex::kLogError, L"DecodeAAC(), cannot open [%s]", srcAac);
    return FALSE;
  }
  const std::string dst = win::ToNativePath(dstPcm);
  const std::string part = PartPathOf(dst);
  // Created after the source has opened, so an unreadable source leaves no part file; O_TRUNC
  // discards remains of an earlier run.
  const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    melodex::WriteLog(melodex::kLogError, L"DecodeAAC(), cannot create [%s]: %S", win::FromNativePath(part).c_str(),
                      strerror(errno));
    return FALSE;
  }
  std::vector<uint8_t> buffer(256 * 1024);
  long long total = 0;
  bool ok = true;
  for (;;) {
    const int n = reader.Read(buffer.data(), static_cast<int>(buffer.size()));
    // Negative is an error and zero the normal end; only the error must keep the part file from
    // being committed.
    if (n < 0) {
      ok = false;  // logged by the reader
      break;
    }
    if (n == 0)
      break;
    melodex::ScrambleAccompanyBuffer(buffer.data(), static_cast<size_t>(n));
    if (!WriteAll(fd, buffer.data(), static_cast<size_t>(n))) {
      melodex::WriteLog(melodex::kLogError, L"DecodeAAC(), writing [%s] failed: %S",
                        win::FromNativePath(part).c_str(), strerror(errno));
      ok = false;
      break;
    }
    // Counts bytes already written, for the check for empty audio below.
    total += n;
  }
  // A write error may show up only at close, so its result counts too. The descriptor is closed in
  // either case, but a second failure is not logged.
  if (close(fd) != 0 && ok) {
    melodex::WriteLog(melodex::kLogError, L"DecodeAAC(), closing [%s] failed: %S", win::FromNativePath(part).c_str(),
                      strerror(errno));
    ok = false;
  }
  // A source that opens but yields nothing counts as a failure, so no empty file takes the
  // destination's place.
  if (ok && total == 0) {
    melodex::WriteLog(melodex::kLogError, L"DecodeAAC(), [%s] holds no audio", srcAac);
    ok = false;
  }
  if (!ok) {
    DropPartFile(dst);
    melodex::WriteLog(melodex::kLogError, L"DecodeAAC(), decoding [%s] failed", srcAac);
    return FALSE;
  }
  if (!CommitPartFile(dst)) {
    melodex::WriteLog(melodex::kLogError, L"DecodeAAC(), cannot rename to [%s]: %S", dstPcm, strerror(errno));
    return FALSE;
  }
  melodex::WriteLog(melodex::kLogInfo, L"DecodeAAC(), [%s] -> [%s], %I64d bytes", srcAac, dstPcm, total);
  return TRUE;
}
