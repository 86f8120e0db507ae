// The whole take in one process, as a person goes through it: the song page's "StartCantix" opens the record-song
// dialog, the song downloads from the stand-in, the journey's voice is sung through the file microphone with the
// client's own lyric and score windows following, the effect panels set a reverb and a key shift, the preview
// plays its first seconds, the publish settings and the output window make and upload the work, the
// publish-complete page shows and is closed, and the local work and its catalogue record go.
//
// The road, click by click (layout window name | element path | what to wait for afterwards). Pages run on the
// fake browser engine; a page command is the page calling "ClientInterfaceForWeb" with the command text. Message
// boxes are windows "MessageBoxWnd" with "okBtn" / "cancelBtn" (scripted here).
//
//   step               | window              | element / command                 | wait for
//   -------------------+---------------------+-----------------------------------+------------------------------------
//   start the song     | CantixWnd (tab 0,   | the page's item "sing-demo1":     | the page's callback answered with
//                      |  suggest.html)      |   page command StartCantix with   |   code 0; window "RecordSongWnd"
//                      |                     |   kStartCantix below              |   shown, "FrmPrepareResource" up
//   (no device chosen  | DeviceTestWnd       | - it opens by itself (the system's| box "麦克风无法使用": okBtn
//    yet: every new    |                     |   microphone cannot open)         |
//    process)          | DeviceTestWnd       | Combo2_CaptureDevice: focus, Down | "Recorded singer" chosen (2nd)
//                      | DeviceTestWnd       | Combo2_RenderDevice: focus, Down  | "Speaker file" chosen (2nd; the
//                      |                     |                                   |   system's plays too, to sdl-out)
//                      | DeviceTestWnd       | Btn_Next                          | maybe "AudioCaptureDBMsgWnd": okBtn
//                      | DeviceTestWnd       | Btn_Next_Video                    | the window hidden, the graph built
//   singing            | RecordSongWnd       | -                                 | "FrmRecordingContainer" visible,
//                      |                     |                                   |   "Record_RecordSong" checked
//   key +2             | RecordSongWnd       | Record_BtnTuning                  | window "TuningWnd" visible
//                      | TuningWnd           | BtnTuneUp (twice)                 | "StaticTune" reads "+2"
//   reverb KTV         | RecordSongWnd       | Record_BtnCaptureFilter           | window "CaptureFilterSetting" shown
//                      | CaptureFilterSetting| BtnKTV                            | BtnKTV checked
//   the song ends      | RecordSongWnd       | - (the 20 s take runs out)        | "FrmPreviewContainer" visible,
//                      |                     |                                   |   "img_ktvselect" visible
//   (a take scoring 0: | MessageBoxWnd       | okBtn ("好的")                    | a new take runs: "您唱的分数太低啦，
//    voice_up3.wav)    |                     |                                   |   再多唱几句吧！")
//   rank tip (modal,   | ScoreRankWnd        | BtnClose                          | the window gone
//    when the rank    |                     |                                   |
//    comes in 1 s)    |                     |                                   |
//   preview 5 s        | RecordSongWnd       | -                                 | "previewCurPos" from "00:05 |" on
//   publish            | RecordSongWnd       | Preview_BtnShare                  | window "PublishWnd" (modal)
//                      | PublishWnd          | okbtn                             | window "OutputProgressWnd" (modal),
//                      |                     |                                   |   then window "PublishCompleteWnd"
//   page shows         | PublishCompleteWnd  | page command SetWindowSize        | the window 400 x 340, "StaticTitle"
//                      |                     |   {"width":400,"height":300}      |   reads "发布成功"
//   close the page     | PublishCompleteWnd  | BtnClose                          | OutputProgressWnd gone,
//                      |                     |                                   |   RecordSongWnd hidden; the local
//                      |                     |                                   |   work and its record are gone
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include <CantixCommon/FilePath.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <HBHost/CantixStartup.h>
#include <jrclient/FakeEngine.h>
#include <win/text.h>

#include "CantixInterface_Common.h"
#include "PageTestSupport.h"
#include "Record/CHBDeviceTestDlg.h"
#include "Record/COutputProgressWnd.h"
#include "RecordTestSupport.h"

namespace record_test {
namespace {

const std::string kVoiceDir = VOCORA_JOURNEY_VOICE;

std::string Sha1Hex(const std::string& bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : digest)
    out += {hex[c >> 4], hex[c & 15]};
  return out;
}

uint64_t BigEndian(const std::string& bytes, size_t at, int count) {
  uint64_t v = 0;
  for (int i = 0; i < count && at + i < bytes.size(); ++i)
    v = (v << 8) | uint8_t(bytes[at + i]);
  return v;
}

// The offset of the first MP4 box of that type among the boxes from `at` to `end` (npos when missing).
size_t Box(const std::string& file, const char* type, size_t at = 0, size_t end = std::string::npos) {
  end = std::min(end, file.size());
  while (at + 8 <= end) {
    uint64_t size = BigEndian(file, at, 4);
    if (file.compare(at + 4, 4, type) == 0)
      return at;
    if (size == 1)
      size = BigEndian(file, at + 8, 8);
    if (size < 8)
      break;
    at += size;
  }
  return std::string::npos;
}

// The movie's duration in milliseconds from its header (-1 when there is none).
int64_t MovieMs(const std::string& file) {
  const size_t moov = Box(file, "moov");
  if (moov == std::string::npos)
    return -1;
  const size_t mvhd = Box(file, "mvhd", moov + 8, moov + BigEndian(file, moov, 4));
  if (mvhd == std::string::npos)
    return -1;
  const bool wide = file[mvhd + 8] == 1;
  const size_t scaleAt = mvhd + 12 + (wide ? 16 : 8);
  const uint64_t scale = BigEndian(file, scaleAt, 4);
  const uint64_t duration = BigEndian(file, scaleAt + 4, wide ? 8 : 4);
  return scale ? int64_t(duration * 1000 / scale) : -1;
}

int Int(const Json::Value& v) {
  return v.isString() ? atoi(v.asCString()) : v.isConvertibleTo(Json::intValue) ? v.asInt() : 0;
}

class TakeRoad : public RecordTest {
 protected:
  void SetUp() override {
    setenv("VOCORA_JRCLIENT", "fake", 1);
    pickSong_ = false;  // the song is known from the page's command alone, as for a new user
    RecordTest::SetUp();
    if (HasFatalFailure())
      return;
    // The journey's voice, sung on the song's notes, is the microphone.
    UseVoice("voice.wav");
    status_->put_AudioCaptureFilter(10);
    // The bridge window that carries the pages' commands to the windows, as the client starts it.
    ASSERT_TRUE(CCantixCommandLineInfo::GetInstance()->Init());
  }
  void TearDown() override {
    CCantixCommandLineInfo::GetInstance()->Release();
    RecordTest::TearDown();
  }

  void UseVoice(const std::string& file) {
    micId_ = "file:" + kVoiceDir + "/" + file;
    WriteDevices({});
    ASSERT_TRUE(WaitMicrophone(micId_));
    status_->put_AudioCaptureDeviceID(CStringW(win::Utf8ToWide(micId_).c_str()));
  }

  // The home page's "sing-demo1" item, as the stand-in's page sends it.
  static constexpr wchar_t kStartCantix[] =
      L"{\"mid\":\"000vcDemo0001A\",\"songname\":\"Morning Scale\",\"singername\":\"Vocora Choir\","
      L"\"duration\":\"20\",\"size\":\"0\",\"singerid\":\"vcSinger001\",\"lSongMask\":\"0\",\"iHasCp\":\"1\"}";

  // The page calls the client as a page does.
  static void PageCommand(IWebPageHost* page, const wchar_t* name, const wchar_t* data) {
    ASSERT_NE(page, nullptr);
    jrclient::FakeEngine::Instance().PageCalls(page, L"external", L"ClientInterfaceForWeb",
                                               std::wstring(pagetest::Command(name, data).GetString()), L"0");
  }

  // The page's callback got a success answer.
  static bool Answered(IWebPageHost* page) {
    for (const std::wstring& script : jrclient::FakeEngine::Instance().Scripts(page))
      if (script.find(L"InterfaceForClient('cb', '{\"code\":0,") != std::wstring::npos)
        return true;
    return false;
  }

  // The newest page host of the fake engine.
  static IWebPageHost* NewestPage() {
    const std::vector<IWebPageHost*> hosts = jrclient::FakeEngine::Instance().Hosts();
    return hosts.empty() ? nullptr : hosts.back();
  }
};

TEST_F(TakeRoad, ASongFromThePageIsSungPreviewedPublishedAndItsLocalCopyRemoved) {
  CCantixDlg main;
  main.Create();
  ASSERT_NE(main.LayoutWindow(), nullptr);
  const size_t pagesBefore = jrclient::FakeEngine::Instance().Hosts().size();
  main.SwitchTab(0, FALSE, L"");
  ASSERT_NE(main.TabFrame(0), nullptr);
  ASSERT_EQ(jrclient::FakeEngine::Instance().Hosts().size(), pagesBefore + 1) << "the home tab's page";
  IWebPageHost* songPage = NewestPage();

  // The home page starts the song.
  PageCommand(songPage, L"StartCantix", kStartCantix);
  CRecordSongDlg* record = nullptr;
  ASSERT_TRUE(Until([&] { return (record = main.RecordDlg()) && record->GetFrame() != 0; }, 10000));
  ASSERT_TRUE(Until([&] { return record->GetFrame() == 3 && record->GetRecordState() == 2; }, 60000))
      << "frame " << record->GetFrame() << ", state " << record->GetRecordState();
  HWND window = record->GetHMainWindow();
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_TRUE(Answered(songPage)) << "the song page hears that its song started";
  // The lyric and score windows follow the take.
  EXPECT_TRUE(record->Companions()->LyricExists());
  EXPECT_TRUE(record->Companions()->ScoreIsVisible());
  EXPECT_TRUE(record->Companions()->ScoreInited()) << "the note file was read";
  EXPECT_TRUE(driver_->IsVisible(driver_->Find(window, L"FrmRecordingContainer")));
  for (const wchar_t* tail : {L".zrc", L".note", L".jpg"})
    EXPECT_TRUE(melodex::PathFileExistsW(SongFile(tail))) << Narrow(std::wstring(tail));

  // The key two semitones up on the tuning panel, the KTV reverb on the reverb panel.
  driver_->Click(driver_->Find(window, L"Record_BtnTuning"));
  HWND tuning = driver_->WaitWindow(L"TuningWnd");
  ASSERT_NE(tuning, nullptr);
  driver_->Click(driver_->Find(tuning, L"BtnTuneUp"));
  driver_->Click(driver_->Find(tuning, L"BtnTuneUp"));
  EXPECT_EQ(Narrow(driver_->Text(driver_->Find(tuning, L"StaticTune"))), "+2");
  int key = 0;
  status_->get_SessionValue1(&key);
  EXPECT_EQ(key, 2);
  driver_->Click(driver_->Find(window, L"Record_BtnCaptureFilter"));
  HWND filter = driver_->WaitWindow(L"CaptureFilterSetting");
  ASSERT_NE(filter, nullptr);
  // Opened above the neighbouring button, the reverb panel puts the tuning panel away rather than covering it.
  EXPECT_FALSE(IsWindowVisible(tuning));
  driver_->Click(driver_->Find(filter, L"BtnKTV"));
  ASSERT_TRUE(Until([&] {
    int reverb = 0;
    status_->get_AudioCaptureFilter(&reverb);
    return reverb == 11;
  }, 5000));

  // The whole song is sung; the rank tip that opens on the preview when the service's rank comes within its
  // second is closed.
  driver_->OnWindow(L"ScoreRankWnd", [&](hb::test::Driver& d, HWND tip) { d.Click(d.Find(tip, L"BtnClose")); });
  ASSERT_TRUE(Until([&] { return record->GetFrame() == 5; }, 60000)) << "frame " << record->GetFrame();
  const int takeMs = record->GetRecordedMs();
  EXPECT_GT(takeMs, 19000);
  EXPECT_TRUE(driver_->IsVisible(driver_->Find(window, L"FrmPreviewContainer")));
  ASSERT_EQ(record->GetPreviewState(), 2);

  EXPECT_TRUE(driver_->IsVisible(driver_->Find(window, L"img_ktvselect"))) << "the preview shows the reverb chosen";
  int previewKey = 0;
  status_->get_SessionValue1(&previewKey);
  EXPECT_EQ(previewKey, 2) << "the key shift goes on into the preview";

  // The first five seconds of the preview, as its clock shows them ("00:05 | 00:20").
  ASSERT_TRUE(Until([&] {
    const std::string shown = Narrow(driver_->Text(driver_->Find(window, L"previewCurPos")));
    return shown.size() >= 5 && atoi(shown.c_str()) * 60 + atoi(shown.c_str() + 3) >= 5;
  }, 30000));

  // Publish: the settings, the output and upload, the publish-complete page, closed by the person.
  bool settingsShown = false, pageShown = false;
  std::string title;
  CString pid, localWork;
  driver_->OnWindow(L"PublishWnd", [&](hb::test::Driver& d, HWND settings) {
    settingsShown = true;
    d.Click(d.Find(settings, L"okbtn"));
  });
  driver_->OnWindow(L"PublishCompleteWnd", [&](hb::test::Driver& d, HWND page) {
    pageShown = true;
    pid = COutputProgressWnd::GetInstance()->m_publishCompleteWnd.m_strPID;
    localWork = CantixDataMgr::GetInstance()->GetOutputFilePath(pid);
    EXPECT_TRUE(melodex::PathFileExistsW(localWork.GetString())) << "kept while the page is open";
    if (OutputData* work = CantixDataMgr::GetInstance()->FindOutputData(pid)) {
      EXPECT_EQ(Narrow(work->Name), "Morning Scale") << "the song as the page named it";
      EXPECT_EQ(Narrow(work->SingerName), "Vocora Choir");
    } else {
      ADD_FAILURE() << "no record of the work while the page is open";
    }
    PageCommand(NewestPage(), L"SetWindowSize", L"{\"width\":400,\"height\":300}");
    CPublishCompleteWnd& complete = COutputProgressWnd::GetInstance()->m_publishCompleteWnd;
    ASSERT_TRUE(Until([&] { return complete.GetSize().cx == 400 && complete.GetSize().cy == 340; }, 10000))
        << "the page's size reached the window";
    EXPECT_TRUE(IsWindowVisible(page));
    title = Narrow(d.Text(d.Find(page, L"StaticTitle")));
    d.Click(d.Find(page, L"BtnClose"));
  });
  driver_->Click(driver_->Find(window, L"Preview_BtnShare"));
  EXPECT_TRUE(settingsShown);
  ASSERT_TRUE(pageShown);
  EXPECT_EQ(title, "发布成功");
  ASSERT_TRUE(Until([&] { return !COutputProgressWnd::GetInstance()->IsWindow(); }, 10000));
  EXPECT_EQ(record->GetFrame(), 0) << "the dialog closes after the hand-over";

  // The song came from the stand-in: its information, then ranged downloads of both tracks and the picture.
  std::set<std::string> ranged;
  for (const Json::Value& request : Requests())
    if (!request["headers"]["Range"].asString().empty())
      ranged.insert(request["path"].asString());
  EXPECT_EQ(Requests("/fcgi-bin/fcg_song_info").size(), 1u);
  EXPECT_TRUE(ranged.count("/VAvcA0001A.aac")) << "the accompaniment";
  EXPECT_TRUE(ranged.count("/VAvcS0001A.aac")) << "the guide track";
  EXPECT_EQ(ranged.size(), 3u) << "and the album picture";

  // The stand-in stored the work the client sent.
  Json::Value uploads = service().Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  const Json::Value& upload = uploads[0];
  EXPECT_TRUE(upload["sha1_ok"].asBool());
  EXPECT_EQ(upload["head"]["postfix"].asString(), ".m4a");
  EXPECT_EQ(upload["control"]["mid"].asString(), Narrow(std::wstring(kMid)));
  EXPECT_EQ(upload["control"]["des"].asString(), "我刚发布了一首歌曲，快来看看吧") << "the publish settings' text";
  const std::string stored = songroad_test::ReadFile(upload["stored"].asString());
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(Sha1Hex(stored), upload["control"]["sha1"].asString());
  const size_t moov = Box(stored, "moov"), mdat = Box(stored, "mdat");
  ASSERT_NE(moov, std::string::npos);
  ASSERT_NE(mdat, std::string::npos);
  EXPECT_LT(moov, mdat) << "fast start";
  EXPECT_NEAR(MovieMs(stored), takeMs, 50) << "the work lasts as long as the take";
  // The fixture voice sings the notes: a high score.
  const int total = Int(upload["control"]["total_score"]);
  const int lines = Int(upload["control"]["sentence_count"]);
  ASSERT_GT(lines, 0);
  EXPECT_GE(total / lines, 80) << "total " << total << " over " << lines << " lines";
  // The local copy and its record went once the page had closed.
  EXPECT_FALSE(pid.IsEmpty());
  EXPECT_FALSE(melodex::PathFileExistsW(localWork.GetString()));
  EXPECT_EQ(CantixDataMgr::GetInstance()->FindOutputData(pid), nullptr);

  // Nothing of the take is left on screen, and the client ends with 0.
  for (HWND shown : driver_->Windows())
    EXPECT_FALSE(IsWindowVisible(shown)) << driver_->Dump(shown).substr(0, 80);
  main.WindowDestroy();
  EXPECT_EQ(ClientMessageLoop(&main), 0);
  // The catalogue file as the next start reads it: the song picked, the work not.
  CantixDataMgr* catalogue = CantixDataMgr::GetInstance();
  catalogue->LoadData();
  EXPECT_NE(catalogue->GetResourceDataByIndex(kMid), nullptr);
  EXPECT_EQ(catalogue->FindOutputData(pid), nullptr);
}

// The device ids live in the running process only: a new process has none, so its first song builds on the
// system's devices, whose microphone (SDL's disk file, missing here as in the journey) cannot open.
TEST_F(TakeRoad, ANewUsersFirstSongGetsItsMicrophoneFromTheDeviceTest) {
  status_->put_AudioCaptureDeviceID(L"");
  status_->put_AudioRenderDeviceID(L"");
  unlink((dir_ + "/sdl-in.raw").c_str());
  CCantixDlg main;
  main.Create();
  main.SwitchTab(0, FALSE, L"");
  PageCommand(NewestPage(), L"StartCantix", kStartCantix);
  CHBDeviceTestDlg* test = CHBDeviceTestDlg::GetInstance();
  CRecordSongDlg* record = nullptr;
  const bool shown = Until([&] {
    record = main.RecordDlg();
    return (test->IsWindow() && !test->GetHidden()) || (record && record->GetFrame() == 3);
  }, 60000);
  ASSERT_TRUE(shown);
  ASSERT_TRUE(test->IsWindow() && !test->GetHidden()) << "the system's microphone cannot open: the device test";
  EXPECT_EQ(test->GetShowContext(), 2);
  HWND devices = test->GetHMainWindow();
  // The person picks the recorded singer and the speaker file (each the second entry, after the system's).
  for (const wchar_t* combo : {L"Combo2_CaptureDevice", L"Combo2_RenderDevice"}) {
    CComQIPtr<IHBComboBox2> list{driver_->Find(devices, combo).el.p};
    ASSERT_TRUE(list);
    list->SetFocus();
    driver_->Key(VK_DOWN);
  }
  ASSERT_TRUE(Until([&] {
    CStringW mic, speaker;
    status_->get_AudioCaptureDeviceID(&mic);
    status_->get_AudioRenderDeviceID(&speaker);
    return Narrow(mic) == micId_ && Narrow(speaker) == speakerId_;
  }, 10000));
  driver_->OnWindow(L"AudioCaptureDBMsgWnd", [&](hb::test::Driver& d, HWND low) { d.Click(d.Find(low, L"okBtn")); });
  driver_->Click(driver_->Find(devices, L"Btn_Next"));
  driver_->Click(driver_->Find(devices, L"Btn_Next_Video"));
  ASSERT_TRUE(Until([&] { return record->GetFrame() == 3 && record->GetRecordState() == 2; }, 30000));
  EXPECT_EQ(Narrow(record->GetLastBuildDevice(0)), micId_);
  EXPECT_EQ(Narrow(record->GetLastBuildDevice(1)), speakerId_);
  answers_ = {1};
  EXPECT_TRUE(record->CloseRecord());
  ASSERT_FALSE(boxes_.empty());
  EXPECT_EQ(boxes_[0].text, "麦克风无法使用") << "the system's microphone, chosen by itself first, cannot open";
  main.WindowDestroy();
  EXPECT_EQ(ClientMessageLoop(&main), 0);
}

// The same voice three semitones up misses every note: the take scores nothing, and the singer is asked to go on.
TEST_F(TakeRoad, AVoiceOffTheNotesScoresNothingAndIsSungAgain) {
  UseVoice("voice_up3.wav");
  CCantixDlg main;
  main.Create();
  main.SwitchTab(0, FALSE, L"");
  PageCommand(NewestPage(), L"StartCantix", kStartCantix);
  CRecordSongDlg* record = nullptr;
  ASSERT_TRUE(Until([&] { return (record = main.RecordDlg()) && record->GetFrame() == 3; }, 60000));
  std::vector<int> lines;
  onBox_ = [&](const BoxSeen&) { lines = record->Companions()->ScoreAll(); };
  ASSERT_TRUE(Until([&] { return !boxes_.empty(); }, 60000)) << "the take's end";
  EXPECT_EQ(boxes_[0].text, "您唱的分数太低啦，再多唱几句吧！");
  ASSERT_EQ(lines.size(), 2u) << "the song's two lines";
  for (int line : lines)
    EXPECT_LE(line, 20);
  EXPECT_EQ(record->GetFrame(), 3);
  EXPECT_EQ(record->GetRecordState(), 2) << "a new take runs";
  answers_ = {1};
  EXPECT_TRUE(record->CloseRecord());
  main.WindowDestroy();
  EXPECT_EQ(ClientMessageLoop(&main), 0);
}

}  // namespace
}  // namespace record_test
