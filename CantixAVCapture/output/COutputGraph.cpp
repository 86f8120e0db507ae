/*
 * Makes one work per run on a thread of its own. The setters fill m_job under m_settings, and svc
 * copies it when a run begins, so later changes count for the next run. Encode opens the sound,
 * the video if there is one and the file, Interleave writes the packets in time order, and Finish
 * turns the temporary file into the target. Pausing and stopping reach the encoding through
 * m_gate, while m_userStop tells a user's stop from a failure. Delegates hear of it with
 * m_delegateLock held.
 */
#include "output/COutputGraph.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <CantixCommon/Log.h>
#include <win/clock.h>
#include <win/file.h>

#include "file/CMp4FastStart.h"
#include "file/StaleParts.h"
#include "output/CPacketPump.h"
#include "output/CWorkAudio.h"
#include "output/CWorkFile.h"
#include "output/CWorkVideo.h"

namespace {

constexpr uint64_t kProgressEveryMs = 100;

// False for a null or empty path and for anything but a regular file, such as a folder.
bool IsFile(const wchar_t* path) {
  struct stat st {};
  return path && *path && stat(win::ToNativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

const wchar_t* OrEmpty(const wchar_t* text) {
  return text ? text : L"";
}

// The threads the sound of a work may be encoded on: the processors this process may run on, or the
// "VOCORA_AV_AUDIO_THREADS" setting (1 encodes every work on one thread).
int SoundThreads() {
  if (const char* setting = getenv("VOCORA_AV_AUDIO_THREADS")) {
    // A setting that is not a number reads as 0 and falls through to the processor count; 200 is
    // cut to 64.
    const int threads = atoi(setting);
    if (threads >= 1)
      return std::min(threads, 64);
  }
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // One thread when the affinity cannot be read, for instance because the system's mask is larger
  // than cpu_set_t.
  return sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? std::max(1, CPU_COUNT(&cpus)) : 1;
}

}  // namespace

// The thread has to end here, because svc uses members that are gone by the time the base class is
// destroyed. The gate is stopped before the wait so that a paused run can leave it.
COutputGraph::~COutputGraph() {
  m_userStop.store(true);
  m_gate.Stop();
  StopAndWait();
}

HRESULT COutputGraph::SetOutputFilePath(const wchar_t* target,
                                        const wchar_t* video,
                                        const wchar_t* music,
                                        const wchar_t* voice,
                                        BOOL hasVideo) {
  std::lock_guard lock(m_settings);
  // Cleared first, so a refused call also withdraws the files set earlier, and Start fails until a
  // call succeeds.
  m_havePaths = false;
  if (!target || !*target) {
    melodex::WriteLog(melodex::kLogError, L"COutputGraph::SetOutputFilePath without a target");
    return E_INVALIDARG;
  }
  if (!IsFile(music) || !IsFile(voice)) {
    melodex::WriteLog(melodex::kLogError, L"COutputGraph::SetOutputFilePath File Not Exist [%s], [%s]", OrEmpty(music),
                      OrEmpty(voice));
    return E_FAIL;
  }
  if (hasVideo && !IsFile(video)) {
    melodex::WriteLog(melodex::kLogError, L"COutputGraph::SetOutputFilePath File Not Exist [%s]", OrEmpty(video));
    return E_FAIL;
  }
  m_job.target = target;
  m_job.video = hasVideo ? OrEmpty(video) : L"";
  m_job.music = music;
  m_job.voice = voice;
  m_job.hasVideo = hasVideo != FALSE;
  m_havePaths = true;
  return S_OK;
}

HRESULT COutputGraph::SetVoiceVolume(float volume) {
  std::lock_guard lock(m_settings);
  // NaN would pass through std::clamp unchanged, so what is not finite becomes 1.0. Otherwise 2.5
  // becomes 2.0 and -1 becomes 0.
  m_job.voiceVolume = std::isfinite(volume) ? std::clamp(volume, 0.0f, 2.0f) : 1.0f;
  return S_OK;
}

HRESULT COutputGraph::SetMusicVolume(float volume) {
  std::lock_guard lock(m_settings);
  m_job.musicVolume = std::isfinite(volume) ? std::clamp(volume, 0.0f, 2.0f) : 1.0f;
  return S_OK;
}

HRESULT COutputGraph::SetNotePath(const wchar_t* notePath) {
  std::lock_guard lock(m_settings);
  m_notePath = OrEmpty(notePath);  // the effects of the mix need no note file
  return S_OK;
}

HRESULT COutputGraph::SetReverbType(int type) {
  std::lock_guard lock(m_settings);
  // A type outside the range keeps the earlier reverb and still returns S_OK.
  if (type >= 10 && type <= 17)
    m_job.reverb = type;
  return S_OK;
}

HRESULT COutputGraph::SetVoiceChangeType(int type) {
  std::lock_guard lock(m_settings);
  // As with the reverb, an unknown type changes nothing and is not reported.
  if (type == 0 || type == 4 || type == 5 || type == 6)
    m_job.voiceChange = type;
  return S_OK;
}

HRESULT COutputGraph::SetKeyShift(int semitones) {
  std::lock_guard lock(m_settings);
  m_job.keyShift = std::clamp(semitones, -12, 12);
  return S_OK;
}

HRESULT COutputGraph::SetWaterMark(const wchar_t* pngPath, int x, int y) {
  auto mark = std::make_shared<CWaterMark>();
  // Loaded before the lock is taken, so a slow file does not hold up the other setters. A run in
  // progress shares ownership of its mark and keeps it when a new one is set.
  const bool loaded = mark->Load(OrEmpty(pngPath));
  std::lock_guard lock(m_settings);
  // A picture that cannot be loaded leaves the works without a mark, not with an older one.
  m_job.mark = loaded ? std::move(mark) : nullptr;
  m_job.markX = x;
  m_job.markY = y;
  return loaded ? S_OK : E_FAIL;
}

HRESULT COutputGraph::SetVoiceDelay(int ms) {
  std::lock_guard lock(m_settings);
  m_voiceDelayMs = ms;  // kept, not used by the mix
  return S_OK;
}

HRESULT COutputGraph::Start() {
  std::lock_guard control(m_control);
  const int state = GetState();
  if (state == kRunning || state == kPaused)
    return E_FAIL;
  {
    std::lock_guard lock(m_settings);
    if (!m_havePaths) {
      melodex::WriteLog(melodex::kLogError, L"COutputGraph::Start without the take's files");
      return E_FAIL;
    }
  }
  // Both must be reset before the thread starts: a gate left stopped by the last run would end the
  // new one at its first Pass, and an old m_userStop would make it count as stopped.
  m_gate.Reset();
  m_userStop.store(false);
  return CBaseThread::Start() ? S_OK : E_FAIL;
}

HRESULT COutputGraph::Pause() {
  std::lock_guard control(m_control);
  if (GetState() == kRunning) {
    // The gate holds the encoding threads; the base class keeps the state that Resume and Stop
    // test.
    m_gate.Pause();
    CBaseThread::Pause();
  }
  return S_OK;
}

HRESULT COutputGraph::Resume() {
  std::lock_guard control(m_control);
  if (GetState() == kPaused) {
    m_gate.Resume();
    CBaseThread::Resume();
  }
  return S_OK;
}

HRESULT COutputGraph::Stop() {
  // The output thread cannot wait for itself. The test also comes before m_control, which another
  // thread's Stop may hold while it waits for this very thread.
  if (m_runThread.load() == std::this_thread::get_id()) {
    // From a delegate's call: the run ends when the call returns.
    m_userStop.store(true);
    m_gate.Stop();
    return S_OK;
  }
  std::lock_guard control(m_control);
  const int state = GetState();
  if (state != kRunning && state != kPaused)
    return S_OK;
  // Set before the gate stops, so that the run, once the gate turns it away, already finds that
  // the user asked for it.
  m_userStop.store(true);
  m_gate.Stop();
  StopAndWait();
  return S_OK;
}

HRESULT COutputGraph::AddDelegate(ICantixOutputDelegate* delegate) {
  if (!delegate)
    return E_INVALIDARG;
  std::lock_guard lock(m_delegateLock);
  if (std::find(m_delegates.begin(), m_delegates.end(), delegate) == m_delegates.end())
    m_delegates.push_back(delegate);
  return S_OK;
}

HRESULT COutputGraph::RemoveDelegate(ICantixOutputDelegate* delegate) {
  // Waits for a call in progress on the output thread, so the delegate may go away after this.
  std::lock_guard lock(m_delegateLock);
  m_delegates.erase(std::remove(m_delegates.begin(), m_delegates.end(), delegate), m_delegates.end());
  return S_OK;
}

namespace {

// Calls every delegate still added at its turn (one may remove another during its call).
template <typename Call>
void ForEachDelegate(std::recursive_mutex& lock, std::vector<ICantixOutputDelegate*>& delegates, Call call) {
  // The mutex is recursive, so a delegate may add or remove delegates from within its call on this
  // thread.
  std::lock_guard hold(lock);
  // A copy, because such a change would upset a loop over the list itself. A delegate added during
  // the calls is first called at the next event.
  const std::vector<ICantixOutputDelegate*> now = delegates;
  for (ICantixOutputDelegate* d : now) {
    if (std::find(delegates.begin(), delegates.end(), d) != delegates.end())
      call(d);
  }
}

}  // namespace

void COutputGraph::Progress(float fraction, bool last) {
  if (!last) {
    // Rounded down to whole percents: 0.347 is reported as 0.34. The cap at 0.99 keeps 1.0 for the
    // last call, which svc makes once the work is in place.
    const int percent = static_cast<int>(std::floor(std::clamp(fraction, 0.0f, 0.99f) * 100.0f));
    const uint64_t now = win::NowMs();
    // Skips steps that bring no new percent or come within 100 ms of the last report, so the
    // fraction given to the delegates does not fall.
    if (percent <= m_lastPercent || now - m_lastReportMs < kProgressEveryMs)
      return;
    m_lastPercent = percent;
    m_lastReportMs = now;
    fraction = static_cast<float>(percent) / 100.0f;
  } else {
    fraction = 1.0f;
  }
  ForEachDelegate(m_delegateLock, m_delegates, [fraction](ICantixOutputDelegate* d) { d->OnOutputProgress(fraction); });
}

void COutputGraph::Complete(BOOL success) {
  ForEachDelegate(m_delegateLock, m_delegates, [success](ICantixOutputDelegate* d) { d->OnOutputComplete(success); });
}

// Writes the streams' packets in time order and reports how far the slowest has come.
bool COutputGraph::Interleave(IWorkStream* const* streams,
                              const int* indexes,
                              int count,
                              double seconds,
                              CWorkFile* file) {
  constexpr int kMax = 2;
  AVPacket* pending[kMax] = {};
  bool have[kMax] = {};
  double done[kMax] = {};
  bool ok = true;
  // Takes one packet from each stream up front, since the order can be chosen only with all heads
  // in hand. A stream that is empty from the start counts as complete.
  for (int i = 0; i < count && ok; ++i) {
    pending[i] = av_packet_alloc();
    const int rc = pending[i] ? streams[i]->Next(pending[i]) : -1;
    have[i] = rc == 1;
    done[i] = rc == 0 ? seconds : 0;
    ok = rc >= 0;
  }
  while (ok) {
    if (!m_gate.Pass()) {
      ok = false;
      break;
    }
    int next = -1;
    double nextTime = 0;
    for (int i = 0; i < count; ++i) {
      if (!have[i])
        continue;
      const AVPacket* p = pending[i];
      // Compared in seconds because the time bases differ, and by dts because pts can jump back
      // and forth in video. A picture at 90/30 = 3.0 s goes before sound at 133120/44100 = 3.02 s;
      // on a tie the lower index goes first.
      const double t =
          static_cast<double>(p->dts == AV_NOPTS_VALUE ? p->pts : p->dts) * av_q2d(streams[i]->Codec()->time_base);
      if (next < 0 || t < nextTime) {
        next = i;
        nextTime = t;
      }
    }
    // No stream has a packet left: the regular end, with ok still true.
    if (next < 0)
      break;
    AVPacket* p = pending[next];
    const AVRational tb = streams[next]->Codec()->time_base;
    // Worked out before Write gets the packet, so it does not depend on what Write does to it.
    done[next] = static_cast<double>(p->pts + p->duration) * av_q2d(tb);
    if (!file->Write(p, indexes[next], streams[next]->Codec())) {
      ok = false;
      break;
    }
    const int rc = streams[next]->Next(p);
    have[next] = rc == 1;
    if (rc == 0)
      done[next] = seconds;
    ok = rc >= 0;
    // With 60 s to make, video at 30 s and sound at 33 s give 0.5. A length of 0 counts as done
    // instead of dividing by it.
    double slowest = 1.0;
    for (int i = 0; i < count; ++i)
      slowest = std::min(slowest, seconds > 0 ? done[i] / seconds : 1.0);
    Progress(static_cast<float>(slowest));
  }
  for (int i = 0; i < count; ++i)
    av_packet_free(&pending[i]);
  return ok;
}

COutputGraph::Outcome COutputGraph::Encode(const Job& job, const std::string& tmp) {
  CWorkAudio audio(&m_gate);
  const CWorkAudio::Mix mix{job.voiceVolume, job.musicVolume, job.reverb, job.voiceChange, job.keyShift};
  // In a video work the picture's encoder has the processors; its sound is encoded on one thread beside it.
  if (!audio.Open(job.voice, job.music, mix, job.hasVideo ? 1 : SoundThreads()))
    return Outcome::kFailed;
  // The voice sets the length of the work, so an empty one leaves nothing to encode.
  if (audio.Frames() <= 0) {
    melodex::WriteLog(melodex::kLogError, L"COutputGraph: the take's voice [%s] is empty", job.voice.c_str());
    return Outcome::kFailed;
  }
  // Declared ahead of the video, which gets a pointer to it, so it is destroyed after the video.
  const CWaterMark::Placed mark = job.mark ? job.mark->Place(job.markX, job.markY) : CWaterMark::Placed();
  std::unique_ptr<CWorkVideo> video;
  if (job.hasVideo) {
    video = std::make_unique<CWorkVideo>(&m_gate);
    if (!video->Open(job.video, audio.Frames(), &mark))
      return Outcome::kFailed;
  }
  CWorkFile file;
  if (!file.Open(tmp, video != nullptr))
    return Outcome::kFailed;
  IWorkStream* streams[2] = {};
  int indexes[2] = {};
  int count = 0;
  std::unique_ptr<CPacketPump> pump;
  if (video) {
    // The sound of a video work is encoded on a thread of its own, beside the picture.
    pump = std::make_unique<CPacketPump>(&audio, &m_gate);
    streams[count++] = video.get();
    streams[count++] = pump.get();
  } else {
    streams[count++] = &audio;
  }
  // The file needs all streams and their encoder parameters before Begin, so the sound and the
  // pump are started only after it.
  for (int i = 0; i < count; ++i) {
    if ((indexes[i] = file.AddStream(streams[i]->Codec())) < 0)
      return Outcome::kFailed;
  }
  if (!file.Begin())
    return Outcome::kFailed;
  audio.Start();
  if (pump)
    pump->Start();
  const double seconds = static_cast<double>(audio.Frames()) / CWorkAudio::kRate;
  bool ok = Interleave(streams, indexes, count, seconds, &file);
  // Without this, a helper thread held at a paused gate could keep the pump's end below waiting.
  if (!ok)
    m_gate.Stop();  // ends the helper threads
  pump.reset();
  // Finish stands first in the condition so that the file is closed after a failed Interleave too.
  ok = file.Finish() && ok;
  // Tested before ok, because a user's stop also makes Interleave return false and would otherwise
  // pass for a failure.
  if (UserStopped())
    return Outcome::kStopped;
  return ok ? Outcome::kDone : Outcome::kFailed;
}

// Fast start into the target, then one sync of the work before it is handed on.
bool COutputGraph::Finish(const Job& job, const std::string& tmp) {
  const bool fast = CMp4FastStart::Rewrite(win::Utf8ToWide(tmp), job.target);
  // The temporary file goes whether or not the rewrite succeeded.
  unlink(tmp.c_str());
  if (!fast) {
    melodex::WriteLog(melodex::kLogError, L"Make FastMP4 Fail!");
    return false;
  }
  melodex::WriteLog(melodex::kLogInfo, L"Make FastMP4 Suc!");
  const std::string target = win::ToNativePath(job.target);
  const int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
  const bool synced = fd >= 0 && fdatasync(fd) == 0;
  // Saved at once, as close may overwrite errno before it is logged.
  const int error = errno;
  if (fd >= 0)
    close(fd);
  if (!synced) {
    melodex::WriteLog(melodex::kLogError, L"COutputGraph: syncing [%s] failed: %S", job.target.c_str(),
                      strerror(error));
    // A target that may not have reached the disk is removed rather than handed on as a finished
    // work.
    unlink(target.c_str());
    return false;
  }
  return true;
}

void COutputGraph::svc() {
  // Stored before the first delegate call, because Stop uses it to recognise a call from inside a
  // delegate.
  m_runThread.store(std::this_thread::get_id());
  Job job;
  {
    std::lock_guard lock(m_settings);
    job = m_job;
  }
  m_lastPercent = 0;
  // Starting the clock now puts the first progress report at least 100 ms into the run.
  m_lastReportMs = win::NowMs();
  ForEachDelegate(m_delegateLock, m_delegates, [](ICantixOutputDelegate* d) { d->OnOutputStart(); });
  const std::string target = win::ToNativePath(job.target);
  const std::string tmp = target + ".tmp";
  // Leftovers of outputs that were killed go now; this one's own are kept until it ends.
  avfile::MarkOutputWriting(target, true);
  const size_t slash = target.rfind('/');
  // The folder of the target: "/a/b.mp4" gives "/a/", and a bare "b.mp4" gives ".".
  avfile::SweepStaleOutputParts(slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1));
  Outcome outcome = Encode(job, tmp);
  // Catches a stop that came after the last packet, before the rewrite is begun for nothing.
  if (outcome == Outcome::kDone && UserStopped())
    outcome = Outcome::kStopped;
  bool success = false;
  if (outcome == Outcome::kDone) {
    success = Finish(job, tmp);
    // A stop during the rewrite comes too late to prevent the target, so the finished file is
    // deleted and the run counts as stopped.
    if (success && UserStopped()) {
      unlink(target.c_str());
      success = false;
      outcome = Outcome::kStopped;
    }
  } else {
    unlink(tmp.c_str());
  }
  if (outcome == Outcome::kStopped)
    melodex::WriteLog(melodex::kLogInfo, L"Output Abort By User");
  // Withdrawn only after the run's own files are dealt with, so that no sweep takes them for
  // leftovers before.
  avfile::MarkOutputWriting(target, false);
  if (success)
    Progress(1.0f, true);
  // The last call of a run on every outcome; success is FALSE for a user's stop as well as for a
  // failure.
  Complete(success ? TRUE : FALSE);
  // Cleared after Complete, so that Stop from OnOutputComplete still returns at once. A stale id
  // could match a later thread that got the same one, and its Stop would not wait.
  m_runThread.store(std::thread::id());
}
