/*
 * Gives the record dialog's tests a fixture that boots the engine on file-backed audio devices and
 * drives a real dialog through them. SetUp writes a noise voice and the device list into a
 * temporary folder, points the environment at them, then builds the engine, driver, catalogue
 * state and dialog in that order. Message boxes never wait for a person: a hook records each one
 * and answers it from a queue. The waiting helpers pump messages until a condition holds, and
 * TearDown takes the dialog down before the hook and the service it relies on.
 */
#include "RecordTestSupport.h"

#include <stdlib.h>

#include <fstream>
#include <iostream>

#include <CantixDataMgr/CantixDataMgr.h>
#include <DownloadSongs/CDownloadSongs.h>
#include <HBHost/CantixHelpers.h>
#include <LiveShow/CLiveShowDownloadCDNInfo.h>
#include <win/text.h>
#include <win/thread.h>

#include "Record/RecordCompanionsDefault.h"
#include "Record/RecordMessageBox.h"
#include "testing/TestHome.h"

namespace record_test {

const wchar_t kMid[] = L"000vcDemo0001A";

Samples Noise(double seconds, uint32_t seed, double amplitude) {
  // Frames are truncated before doubling, so the count stays even: 40 s gives 1,764,000 frames,
  // 3,528,000 samples.
  Samples s(size_t(seconds * 44100) * 2);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& v : s) {
    x = x * 1664525u + 1013904223u;
    // The generator's high 16 bits, shifted to -32768..32767 and then scaled; 0.3 gives about
    // ±9830. An amplitude above 1 would not fit int16_t.
    v = int16_t(double(int32_t(x >> 16) - 32768) * amplitude);
  }
  return s;
}

bool WriteRaw(const std::string& path, const Samples& s) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(s.data()), std::streamsize(s.size() * 2));
  return bool(out);
}

Samples ReadRaw(const std::string& path) {
  const std::string bytes = songroad_test::ReadFile(path);
  // Rounds down, so an odd last byte is dropped: 5 bytes give 2 samples.
  Samples s(bytes.size() / 2);
  memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

std::string Narrow(const CStringW& text) {
  return win::WideToUtf8(std::wstring(text.GetString(), text.GetLength()));
}
std::string Narrow(const std::wstring& text) {
  return win::WideToUtf8(text);
}

namespace {

// Escapes quotes and backslashes only, so ids and names must hold no control characters.
std::string Quote(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\')
      q += '\\';
    q += c;
  }
  return q + "\"";
}

std::string Json(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string s = "[";
  for (size_t i = 0; i < entries.size(); ++i)
    s += (i ? ", " : "") + std::string("{\"id\": ") + Quote(entries[i].first) + ", \"name\": " +
         Quote(entries[i].second) + "}";
  return s + "]";
}

}  // namespace

void RecordTest::WriteDevices(const std::vector<std::pair<std::string, std::string>>& cameras,
                              const std::vector<std::pair<std::string, std::string>>& microphones) {
  // The default reads micId_ at the time of the call, so a case that changes the voice sets micId_
  // first and then calls this with no microphones.
  const auto mics = microphones.empty() ? std::vector<std::pair<std::string, std::string>>{{micId_, "Singer"}}
                                        : microphones;
  std::ofstream out(dir_ + "/devices.json", std::ios::trunc);
  out << "{\"microphones\": " << Json(mics) << ", \"loudspeakers\": " << Json({{speakerId_, "Speaker"}})
      << ", \"cameras\": " << Json(cameras) << "}\n";
}

void RecordTest::SetUp() {
  trace_ = std::make_unique<LogCapture>();
  dir_ = vocora::testing::MakeTempDir("record");
  // Set before the engine is built, and overwriting, because each case has its own folder.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", (dir_ + "/sdl-out.raw").c_str(), 1);
  setenv("SDL_DISKAUDIOFILEIN", (dir_ + "/sdl-in.raw").c_str(), 1);
  setenv("VOCORA_AV_DEVICES", (dir_ + "/devices.json").c_str(), 1);
  voice_ = Noise(40, 7, 0.3);
  ASSERT_TRUE(WriteRaw(dir_ + "/voice.raw", voice_));
  ASSERT_TRUE(WriteRaw(dir_ + "/sdl-in.raw", voice_));  // the system's own microphone
  micId_ = "file:" + dir_ + "/voice.raw";
  speakerId_ = "file:" + dir_ + "/speaker.raw";
  WriteDevices({});

  seed_.cdnInfo = true;
  ServiceTest::SetUp();
  // A fatal assertion in the base SetUp returns only from that function, so it has to be checked
  // here.
  if (HasFatalFailure())
    return;
  engine_ = std::make_unique<hb::test::EngineForTests>();
  ASSERT_TRUE(engine_->Error().empty()) << Narrow(engine_->Error());
  driver_ = std::make_unique<hb::test::Driver>(clock_);

  CantixDataMgr* catalogue = CantixDataMgr::GetInstance();
  catalogue->LoadData();
  if (pickSong_) {
    catalogue->CurrentUser().setMids.insert(kMid);
    SongResourceData song;
    song.Mid = kMid;
    song.Name = L"Morning Scale";
    catalogue->Helper().AddResData(song);
  }
  CLiveShowDownloadCDNInfo::GetInstance()->LoadCDNInfo();
  // Files left by an earlier case would otherwise stand in for the download.
  DeleteFilesInTree(catalogue->GetResourcePath() + kMid + L"/");

  status_->put_AudioCaptureDeviceID(CStringW(win::Utf8ToWide(micId_).c_str()));
  status_->put_AudioRenderDeviceID(CStringW(win::Utf8ToWide(speakerId_).c_str()));
  status_->put_VideoCaptureDeviceID(L"");
  status_->put_EnableEarBack(0);

  SetRecordMessageBox([this](HWND, const wchar_t* text, const wchar_t* caption, unsigned type, const wchar_t*) {
    BoxSeen seen{Narrow(std::wstring(text)), Narrow(std::wstring(caption)), type};
    boxes_.push_back(seen);
    // Runs before the answer is chosen, so a callback can still queue one for this very box.
    if (onBox_)
      onBox_(seen);
    unsigned answer = 1;
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    }
    return answer;
  });
  dlg_ = std::make_unique<CRecordSongDlg>();
  // The companions' stand-ins: no lyric or scoring windows, so that a take of noise may end and be previewed.
  dlg_->SetCompanions(std::make_unique<CRecordCompanionsDefault>());
}

void RecordTest::TearDown() {
  if (HasFailure() && trace_) {
    const std::vector<std::wstring> lines = trace_->Texts();
    // Only the last 80 lines are printed: with 200, from index 120.
    const size_t from = lines.size() > 80 ? lines.size() - 80 : 0;
    for (size_t i = from; i < lines.size(); ++i)
      std::cerr << "  log: " << Narrow(lines[i]) << "\n";
    for (const BoxSeen& box : boxes_)
      std::cerr << "  box: " << box.caption << ": " << box.text << "\n";
  }
  // Null when SetUp stopped early, since TearDown runs even then.
  if (dlg_) {
    dlg_->WindowDestroy();
    dlg_.reset();
  }
  // The hook captures this fixture, so it must not outlive it; it goes after the dialog, whose
  // closing may still raise a box.
  SetRecordMessageBox({});
  CDownloadSongs::GetInstance()->Clear();
  driver_.reset();
  songroad_test::PumpFor(50);
  ServiceTest::TearDown();
}

bool RecordTest::StartAndRecord(int timeoutMs) {
  if (!dlg_->IsWindow())
    dlg_->Create(nullptr);
  if (!dlg_->IsWindow())
    return false;
  dlg_->ShowWindow(SW_SHOW);
  dlg_->StartSong(kMid, L"", L"Morning Scale");
  // Both must hold in the same poll; false means the time ran out.
  return Until([&] { return dlg_->GetFrame() == 3 && dlg_->GetRecordState() == 2; }, timeoutMs);
}

bool RecordTest::WaitMicrophone(const std::string& id) {
  ICantixDevice* device = nullptr;
  if (!CreateCantixDevice(&device))
    return false;
  const std::wstring wide = win::Utf8ToWide(id);
  // The result is kept rather than returned, so that the device is destroyed on a timeout too.
  const bool listed = Until([&] {
    CantixDeviceList list;
    device->GetAudioCaptureDevices(&list);
    for (const auto& entry : list)
      if (entry.first == wide)
        return true;
    return false;
  }, 10000);
  DestroyCantixDevice(device);
  return listed;
}

void RecordTest::Post(UINT msg, WPARAM wParam, LPARAM lParam) {
  PostMessageW(dlg_->GetHMainWindow(), msg, wParam, lParam);
  // Posting only queues the message; pumping lets the dialog handle it before the caller checks
  // anything.
  songroad_test::PumpFor(30);
}

CStringW RecordTest::SongFile(const wchar_t* tail) const {
  // The song id names both folder and file: L".zrc" gives 000vcDemo0001A/000vcDemo0001A.zrc under
  // the resource path, which must end with a separator.
  return CantixDataMgr::GetInstance()->GetResourcePath() + kMid + L"/" + kMid + tail;
}

}  // namespace record_test
