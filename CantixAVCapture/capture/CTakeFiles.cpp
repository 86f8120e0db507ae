/*
 * Writes a take's voice and its accompaniment side by side, moving both files by the same number
 * of frames. Open must succeed first; Append and Resize then use m_frames as the common end, and
 * it is also the position from which the accompaniment is read. The first write or resize error
 * sets m_failed, after which both refuse to work until the next Open, and Close reports it.
 */
#include "capture/CTakeFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <CantixCommon/Log.h>

#include "decode/PcmChannels.h"
#include "file/FdIo.h"

namespace {
constexpr int kChunkFrames = 4410;
}

CTakeFiles::~CTakeFiles() {
  Close();
}

bool CTakeFiles::Open(const std::string& voicePcm, const std::string& accompanyWav, const std::wstring& accompany) {
  Close();
  m_failed = false;
  m_frames = 0;
  m_accompany = PcmTrack();
  // Opened before either output, so an accompaniment that cannot be opened leaves files already at
  // those paths untouched.
  m_accompany.source = OpenPcmSource(accompany);
  if (!m_accompany.source)
    return false;
  m_voiceFd = open(voicePcm.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (m_voiceFd < 0) {
    melodex::WriteLog(melodex::kLogError, L"take: cannot create [%S]: %S", voicePcm.c_str(), strerror(errno));
    return false;
  }
  if (!m_wav.Open(accompanyWav, 44100, 2, 16)) {
    melodex::WriteLog(melodex::kLogError, L"take: cannot create [%S]: %S", accompanyWav.c_str(), strerror(errno));
    close(m_voiceFd);
    m_voiceFd = -1;
    return false;
  }
  m_wavPath = accompanyWav;
  m_scratch.resize(kChunkFrames * 2);
  return true;
}

// Works in chunks that fit m_scratch: 10000 frames go out as 4410, 4410 and 1180.
bool CTakeFiles::WriteAccompany(int64_t from, int64_t frames) {
  for (int64_t done = 0; done < frames;) {
    const int n = static_cast<int>(std::min<int64_t>(kChunkFrames, frames - done));
    m_accompany.Read(from + done, n, m_scratch.data());
    ApplyChannelMode(reinterpret_cast<uint8_t*>(m_scratch.data()), static_cast<size_t>(n) * kPcmBytesPerFrame, 1);
    if (!m_wav.Write(m_scratch.data(), static_cast<size_t>(n) * kPcmBytesPerFrame))
      return false;
    done += n;
  }
  return true;
}

bool CTakeFiles::Append(const int16_t* voice, int frames) {
  if (m_voiceFd < 0 || m_failed)
    return false;
  if (!WriteAll(m_voiceFd, voice, static_cast<size_t>(frames) * kPcmBytesPerFrame) ||
      !WriteAccompany(m_frames, frames)) {
    m_failed = true;
    melodex::WriteLog(melodex::kLogError, L"take: writing failed: %S", strerror(errno));
    return false;
  }
  // Moves only once both files have the frames.
  m_frames += frames;
  return true;
}

bool CTakeFiles::Resize(int64_t frames) {
  if (m_voiceFd < 0 || m_failed)
    return false;
  frames = std::max<int64_t>(frames, 0);
  // In both directions ftruncate leaves the file offset where it was, so lseek moves it to the new
  // end, where the next Append must write; its result also confirms the size.
  bool ok = true;
  if (frames > m_frames) {
    // Silence for the voice (the file grows with zeros), the accompaniment's own frames beside it.
    ok = ftruncate(m_voiceFd, frames * kPcmBytesPerFrame) == 0 &&
         lseek(m_voiceFd, 0, SEEK_END) == frames * kPcmBytesPerFrame && WriteAccompany(m_frames, frames - m_frames);
  } else if (frames < m_frames) {
    ok = ftruncate(m_voiceFd, frames * kPcmBytesPerFrame) == 0 &&
         lseek(m_voiceFd, 0, SEEK_END) == frames * kPcmBytesPerFrame &&
         m_wav.Truncate(static_cast<uint32_t>(frames * kPcmBytesPerFrame));
  }
  if (!ok) {
    m_failed = true;
    melodex::WriteLog(melodex::kLogError, L"take: resizing failed: %S", strerror(errno));
    return false;
  }
  m_frames = frames;
  return true;
}

bool CTakeFiles::Close() {
  if (m_voiceFd < 0)
    return false;
  bool ok = !m_failed;
  // The close calls stand before "&& ok" so that an earlier failure cannot skip them.
  ok = close(m_voiceFd) == 0 && ok;
  m_voiceFd = -1;
  ok = m_wav.Close() && ok;
  m_accompany = PcmTrack();
  return ok;
}
