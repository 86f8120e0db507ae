// The local catalogue: its records, the file it keeps them in (TEA-framed ANSI XML under the data-file key,
// replaced atomically), the old plain XML it still reads once, and that a save killed half way loses nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include <CantixCommon/FilePath.h>
#include <CantixCommon/Markup.h>
#include <CantixCommon/StoreFile.h>
#include <CantixCommon/StrConv.h>
#include <CantixCommon/Tea.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <CantixDataMgr/CantixDataMgrHelper.h>
#include <win/file.h>
#include <win/text.h>

#include "LogCapture.h"
#include "SongRoadSupport.h"
#include "testing/TestHome.h"

namespace songroad_test {
namespace {

bool Exists(const CStringW& path) {
  return melodex::PathFileExistsW(path) != FALSE;
}

// A work with every field the cases need. Name, SingerName and Postfix matter most, as the
// expected file name is built from them; Pid and CreateTime stay empty for the catalogue to fill.
OutputData Work(const wchar_t* name, std::vector<int32_t> scores = {}) {
  OutputData work;
  work.Mid = L"000vcDemo0001A";
  work.Name = name;
  work.SingerName = L"Vocora Choir";
  work.Postfix = L".m4a";
  work.Des = L"\u6211\u7684\u4f5c\u54c1";  // text outside ASCII, kept in the ANSI code page
  work.FileSize = L"1234";
  work.AllScores = std::move(scores);
  return work;
}

// Logs in the first demo user and removes the data file and both old XML files before each case.
// The CantixDataMgr instance is shared by the whole process and is not reset here, so the cases
// using it delete the works they add.
class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    status_ = LogIn(DemoUser(1));
    ASSERT_NE(status_, nullptr);
    // Each case starts from no files.
    for (const CStringW& path : {CantixDataMgrHelper::DataFilePath(), CantixDataMgrHelper::OldXmlPathInAppData(),
                                 CantixDataMgrHelper::OldXmlPathInUserData()})
      DeleteFileW(path.GetString());
  }
  IStatusMgrHost* status_ = nullptr;
};

// A helper writes only after a load was tried, so a catalogue that was never read cannot be
// overwritten by an empty one. A load that fails for lack of a file still counts as tried, which
// lets the first save create it.
TEST_F(CatalogueTest, AFirstStartFailsToLoadAndTheFirstSaveMakesTheDataFile) {
  LogCapture log;
  CantixDataMgrHelper helper(status_);
  UserSongData current;
  EXPECT_FALSE(helper.IsLoaded());
  EXPECT_EQ(helper.SaveData(current), S_OK);  // not loaded: nothing written
  EXPECT_FALSE(Exists(CantixDataMgrHelper::DataFilePath()));
  EXPECT_EQ(helper.LoadData(current), E_FAIL);
  EXPECT_TRUE(log.Has(L"CantixDataMgrHelper::LoadData(), failed"));
  EXPECT_TRUE(helper.IsLoaded());
  current.strUserID = L"vcMuid0001";
  current.setMids.insert(L"000vcDemo0001A");
  ASSERT_EQ(helper.SaveData(current), S_OK);
  EXPECT_TRUE(Exists(CantixDataMgrHelper::DataFilePath()));
}

TEST_F(CatalogueTest, TheFileIsTheDocumentInTheAnsiCodePageFramedUnderTheDataFileKey) {
  CantixDataMgrHelper helper(status_);
  UserSongData current;
  current.strUserID = L"vcMuid0001";  // as the catalogue sets it from the login before it loads
  // There is no file yet, so this load fails; it is needed all the same, because SaveData writes
  // nothing before it.
  helper.LoadData(current);
  current.setMids.insert(L"000vcDemo0001A");
  current.listOutputs.push_back(Work(L"Morning Scale", {85, 90}));
  current.listOutputs.back().Pid = L"{PID}";
  SongResourceData song;
  song.Mid = L"000vcDemo0001A";
  song.Name = L"\u6668\u66f2";
  // Above 2147483647, so the value survives only if it is written and read as unsigned. HasCP
  // below is -1 to check the opposite case.
  song.SongMask = 4000000000u;
  song.HasCP = -1;
  helper.AddResData(song);
  ASSERT_EQ(helper.SaveData(current), S_OK);

  std::string cipher;
  ASSERT_TRUE(melodex::store_file::Read(CantixDataMgrHelper::DataFilePath().GetString(), cipher));
  std::vector<unsigned char> plain(cipher.size() + 1);
  size_t length = cipher.size();
  // length goes in as the size of the cipher text and comes back as the size of the plain text,
  // which is shorter because of the framing.
  ASSERT_EQ(melodex::TeaDecryptPadded(reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size(), &length,
                                      plain.data()),
            1);
  const std::string ansi(reinterpret_cast<const char*>(plain.data()), length);
  // Comparing with the document built in memory shows that the file holds nothing besides it.
  EXPECT_EQ(ansi, ZL::t2a(helper.BuildDocument()));
  EXPECT_EQ(ansi.find("<?xml"), std::string::npos);
  const std::wstring doc = ZL::a2t(ansi).GetString();
  EXPECT_NE(doc.find(L"Name=\"\u6668\u66f2\""), std::wstring::npos);
  // Each score is followed by a comma, the last one too.
  EXPECT_NE(doc.find(L"AllScores=\"85,90,\""), std::wstring::npos);
  // The attributes in the order of the file format.
  std::wsmatch outputs;
  // The match results point into doc, so doc must stay unchanged while they are used.
  ASSERT_TRUE(std::regex_search(doc, outputs, std::wregex(L"<Outputs [^>]*>")));
  std::wstring names;
  // Captures the word before each equals sign and quote, which is the attribute's name.
  const std::wregex attribute(L"(\\w+)=\"");
  for (auto it = std::wsregex_iterator(outputs[0].first, outputs[0].second, attribute); it != std::wsregex_iterator();
       ++it)
    names += (*it)[1].str() + L",";
  // The joined names fix the order and also fail on an added or missing attribute.
  EXPECT_EQ(names,
            L"Pid,CreateTime,Mid,Postfix,Name,Duration,AlbumName,Des,FileSize,OutputName,bNoteValid,Score,ScoreRank,"
            L"ProductDuration,AllScores,ShareID,HcContentPassBack,");
  std::wsmatch compete;
  // The space after Compete keeps the Competes elements, which list the user's songs, from
  // matching.
  ASSERT_TRUE(std::regex_search(doc, compete, std::wregex(L"<Compete [^>]*>")));
  names.clear();
  for (auto it = std::wsregex_iterator(compete[0].first, compete[0].second, attribute); it != std::wsregex_iterator();
       ++it)
    names += (*it)[1].str() + L",";
  EXPECT_EQ(names, L"Mid,Name,Duration,CreateTime,Size,SingerName,SingerID,AlbumName,SongMask,HasCP,HcContentPassBack,");

  // A new helper reads it all back.
  CantixDataMgrHelper again(status_);
  UserSongData read;
  ASSERT_EQ(again.LoadData(read), S_OK);
  EXPECT_EQ(read.setMids, current.setMids);
  ASSERT_EQ(read.listOutputs.size(), 1u);
  EXPECT_EQ(read.listOutputs.front().Des, current.listOutputs.front().Des);
  EXPECT_EQ(read.listOutputs.front().AllScores, (std::vector<int32_t>{85, 90}));
  ASSERT_NE(again.GetResourceDataByMid(L"000vcDemo0001A"), nullptr);
  EXPECT_EQ(again.GetResourceDataByMid(L"000vcDemo0001A")->SongMask, 4000000000u);
  EXPECT_EQ(again.GetResourceDataByMid(L"000vcDemo0001A")->HasCP, -1);
}

// Saves under a key set for the process and reads the file back, then returns to the default key,
// under which the same file can no longer be read.
TEST_F(CatalogueTest, TheFileKeyIsTheDataFileKeySetting) {
  CantixDataMgrHelper helper(status_);
  UserSongData current;
  current.strUserID = L"vcMuid0001";
  helper.LoadData(current);
  current.setMids.insert(L"m1");
  const unsigned char other[melodex::kDataFileKeySize] = {'a', 'n', 'o', 't', 'h', 'e', 'r', ' ',
                                                          'k', 'e', 'y', ' ', '1', '2', '3', '4'};
  melodex::SetDataFileKey(other);
  ASSERT_EQ(helper.SaveData(current), S_OK);
  {
    // A helper of its own reads from disk, so the result does not come from the memory of the one
    // that saved.
    CantixDataMgrHelper same(status_);
    UserSongData read;
    EXPECT_EQ(same.LoadData(read), S_OK);
    EXPECT_EQ(read.setMids.count(L"m1"), 1u);
  }
  // Null brings back the default key. The setting is global, so later cases depend on this call.
  melodex::SetDataFileKey(nullptr);
  // Under the default key the file is foreign: the catalogue starts empty, and the next save replaces the file.
  CantixDataMgrHelper foreign(status_);
  UserSongData read;
  read.strUserID = L"vcMuid0001";
  EXPECT_EQ(foreign.LoadData(read), E_FAIL);
  EXPECT_TRUE(read.setMids.empty());
  read.setMids.insert(L"m2");
  ASSERT_EQ(foreign.SaveData(read), S_OK);
  CantixDataMgrHelper replaced(status_);
  UserSongData last;
  EXPECT_EQ(replaced.LoadData(last), S_OK);
  // Only m2 is left: the save replaced the unreadable file and merged nothing from it.
  EXPECT_EQ(last.setMids, (std::set<CStringW>{L"m2"}));
}

// Writes an old plain file with one MID, used both in the user's list and as a song record, so a
// case can tell which file was read. It also holds names with characters that file names cannot
// have, a work with empty scores and a user with an empty id.
void WriteOldXml(const CStringW& path, const wchar_t* mid) {
  CMarkup markup;
  ASSERT_TRUE(markup.SetDoc((std::wstring(L"<UserInfo><UserID value=\"vcMuid0001\"><Competes Mid=\"") + mid +
                             L"\"/><Outputs Pid=\"{P}\" Name=\"a/b:c\" AllScores=\"70,80,\"/>"
                             L"<Outputs Pid=\"{Q}\" AllScores=\"\"/></UserID><UserID value=\"\"/>"
                             L"<CompeteInfo><Compete Mid=\"" +
                             mid + L"\" Name=\" x?y\" SongMask=\"7\"/></CompeteInfo></UserInfo>")
                                .c_str()));
  // The folder may not exist yet, and the save needs it.
  melodex::CreateDirectoryW(melodex::GetParentFolder(path) + L"/");
  ASSERT_TRUE(markup.Save(path.GetString()));
}

TEST_F(CatalogueTest, AnOldXmlInTheAppDataFolderWinsAndBothOldFilesGoAfterTheNextGoodSave) {
  WriteOldXml(CantixDataMgrHelper::OldXmlPathInAppData(), L"fromAppData");
  WriteOldXml(CantixDataMgrHelper::OldXmlPathInUserData(), L"fromUserData");
  CantixDataMgrHelper helper(status_);
  UserSongData current;
  ASSERT_EQ(helper.LoadData(current), S_OK);
  // The two files carry different MIDs, so exactly this set shows that one file won and they were
  // not merged.
  EXPECT_EQ(current.setMids, (std::set<CStringW>{L"fromAppData"}));
  ASSERT_EQ(current.listOutputs.size(), 2u);
  EXPECT_EQ(current.listOutputs.front().Name, L"abc");  // a file name part: not a path
  EXPECT_EQ(current.listOutputs.front().AllScores, (std::vector<int32_t>{70, 80}));
  EXPECT_TRUE(current.listOutputs.back().AllScores.empty());
  // The user with the empty id is dropped while reading.
  EXPECT_EQ(helper.Users().count(L""), 0u);
  ASSERT_NE(helper.GetResourceDataByMid(L"fromAppData"), nullptr);
  // The leading space and the question mark are removed, as the slash and the colon were from the
  // work's name.
  EXPECT_EQ(helper.GetResourceDataByMid(L"fromAppData")->Name, L"xy");
  EXPECT_EQ(helper.GetResourceDataByMid(L"fromAppData")->SongMask, 7u);
  // Loading alone leaves the old file in place; it goes only once a save has stored its content,
  // so a stop in between loses nothing.
  EXPECT_TRUE(Exists(CantixDataMgrHelper::OldXmlPathInAppData()));
  ASSERT_EQ(helper.SaveData(current), S_OK);
  EXPECT_FALSE(Exists(CantixDataMgrHelper::OldXmlPathInAppData()));
  EXPECT_FALSE(Exists(CantixDataMgrHelper::OldXmlPathInUserData()));
  CantixDataMgrHelper again(status_);
  UserSongData read;
  // Both old files are gone, so this content can only come from the new data file.
  ASSERT_EQ(again.LoadData(read), S_OK);
  EXPECT_EQ(read.setMids, (std::set<CStringW>{L"fromAppData"}));
}

// The file holds the records of all users, and a save for one must carry the others along. User 2
// saves between two sessions of user 1, and both records are then expected.
TEST_F(CatalogueTest, ASaveWhileAnotherUserIsLoggedInKeepsTheFirstUsersRecord) {
  CantixDataMgrHelper helper(status_);
  UserSongData a;
  a.strUserID = L"vcMuid0001";
  helper.LoadData(a);
  a.setMids.insert(L"songOfA");
  a.listOutputs.push_back(Work(L"work of A"));
  ASSERT_EQ(helper.SaveData(a), S_OK);
  // The helpers below keep using status_, which follows the new login, as the user id checked
  // after the load shows.
  LogIn(DemoUser(2));
  CantixDataMgrHelper second(status_);
  UserSongData b;
  // The load succeeds although user 2 has no record yet: the file itself is readable, and the user
  // starts with an empty list.
  EXPECT_EQ(second.LoadData(b), S_OK);
  EXPECT_EQ(b.strUserID, L"vcMuid0002");
  EXPECT_TRUE(b.setMids.empty());
  b.setMids.insert(L"songOfB");
  ASSERT_EQ(second.SaveData(b), S_OK);
  LogIn(DemoUser(1));
  CantixDataMgrHelper third(status_);
  UserSongData again;
  ASSERT_EQ(third.LoadData(again), S_OK);
  EXPECT_EQ(again.setMids, (std::set<CStringW>{L"songOfA"}));
  ASSERT_EQ(again.listOutputs.size(), 1u);
  // Users gives the records of everyone in the file, not only of the user logged in.
  EXPECT_EQ(third.Users().at(L"vcMuid0002").setMids, (std::set<CStringW>{L"songOfB"}));
}

// Follows songs and works through the shared catalogue. The user's set of MIDs says which songs
// are theirs, while the song records live in the helper; many checks below depend on this split.
TEST_F(CatalogueTest, SongsAndWorksOfTheCurrentUser) {
  CantixDataMgr* catalogue = CantixDataMgr::GetInstance();
  catalogue->LoadData();
  UserSongData& user = catalogue->CurrentUser();
  // Picked twice: one MID, the first record stays.
  SongResourceData song;
  song.Mid = L"pick1";
  song.Name = L"first";
  user.setMids.insert(song.Mid);
  ASSERT_EQ(catalogue->Helper().AddResData(song), S_OK);
  SongResourceData again = song;
  again.Name = L"second";
  user.setMids.insert(again.Mid);
  ASSERT_EQ(catalogue->Helper().AddResData(again), S_OK);
  EXPECT_EQ(catalogue->GetResourceDataByIndex(L"pick1")->Name, L"first");
  SongResourceData noMid;
  // A record without a MID is refused, since the MID is what records are found by.
  EXPECT_EQ(catalogue->Helper().AddResData(noMid), E_FAIL);
  // The song was added without a time, so AddResData set this one. Month and day carry no leading
  // zero.
  const std::wstring created = catalogue->GetResourceDataByIndex(L"pick1")->CreateTime.GetString();
  EXPECT_TRUE(std::regex_match(created, std::wregex(L"[1-9]\\d{3}_[1-9]\\d?_[1-9]\\d?_\\d{1,2}_\\d{1,2}_\\d{1,2}")))
      << created;

  // Newest first, equal times in their order.
  for (const wchar_t* mid : {L"old", L"same1", L"same2"}) {
    SongResourceData s;
    s.Mid = mid;
    user.setMids.insert(mid);
    catalogue->Helper().AddResData(s);
  }
  // The pointer leads to the stored record, so these assignments change what the sort below sees.
  catalogue->Helper().GetResourceDataByMid(L"old")->CreateTime = L"2019_3_5_7_8_9";
  catalogue->Helper().GetResourceDataByMid(L"same1")->CreateTime = L"2020_1_1_0_0_0";
  catalogue->Helper().GetResourceDataByMid(L"same2")->CreateTime = L"2020_1_1_0_0_0";
  catalogue->Helper().GetResourceDataByMid(L"pick1")->CreateTime = L"2019_12_5_7_8_9";
  std::vector<SongResourceData> list;
  catalogue->GetResourceData(list);
  std::vector<CStringW> order;
  for (const SongResourceData& s : list)
    order.push_back(s.Mid);
  // Times compare as numbers, not as text: December (12) is newer than March (3), though as text
  // "12" comes before "3". The two equal times keep their order.
  EXPECT_EQ(order, (std::vector<CStringW>{L"same1", L"same2", L"pick1", L"old"}));

  // A deleted song leaves the user's list; its record stays.
  catalogue->DelResourceData(L"old");
  // GetResourceDataByIndex answers only for songs in the user's list; the helper's lookup does not
  // ask whose song it is.
  EXPECT_EQ(catalogue->GetResourceDataByIndex(L"old"), nullptr);
  EXPECT_NE(catalogue->Helper().GetResourceDataByMid(L"old"), nullptr);

  ProtocolSongInfo info;
  info.lSongMask = 9;
  info.iHasCp = 1;
  info.strHcContentPassBack = L"pb";
  EXPECT_EQ(catalogue->UpdateResourceDataByInfoCgi(L"pick1", &info), S_OK);
  EXPECT_EQ(catalogue->GetResourceDataByIndex(L"pick1")->HcContentPassBack, L"pb");
  // Fails although the record of this song still exists, because the user no longer has it.
  EXPECT_EQ(catalogue->UpdateResourceDataByInfoCgi(L"old", &info), E_FAIL);
  EXPECT_EQ(catalogue->UpdateResourceDataByInfoCgi(L"pick1", nullptr), E_FAIL);
  EXPECT_EQ(catalogue->SetResourceSize(L"pick1", 243271), S_OK);
  // The size is given as a number and kept as text.
  EXPECT_EQ(catalogue->GetResourceDataByIndex(L"pick1")->Size, L"243271");
  CStringW paths[4];
  EXPECT_EQ(catalogue->GetResourceFilePaths(L"", paths), E_FAIL);
  ASSERT_EQ(catalogue->GetResourceFilePaths(L"pick1", paths), S_OK);
  // The song's folder and its files are both named after the MID.
  EXPECT_EQ(paths[2], catalogue->GetResourcePath() + L"pick1/pick1.pcm");

  // A work: its id, time stamp, file name and path.
  const CStringW pid = catalogue->AddOutputData(Work(L"Morning Scale"));
  // The id is 36 upper-case hexadecimal digits and hyphens in braces.
  EXPECT_TRUE(std::regex_match(std::wstring(pid.GetString()), std::wregex(L"\\{[0-9A-F-]{36}\\}"))) << pid.GetString();
  OutputData* work = catalogue->FindOutputData(pid);
  ASSERT_NE(work, nullptr);
  // The parts are name, singer and creation time joined by underscores; the path adds the folder
  // and the postfix.
  EXPECT_EQ(work->OutputName, L"Morning Scale_Vocora Choir_" + work->CreateTime);
  EXPECT_EQ(catalogue->GetOutputFilePath(pid), catalogue->GetOutputPath() + work->OutputName + L".m4a");
  // An unknown id gives an empty path, not the bare output folder.
  EXPECT_TRUE(catalogue->GetOutputFilePath(L"{none}").IsEmpty());
  catalogue->SetOutputDataShareID(pid, L"S0001");
  EXPECT_EQ(catalogue->FindOutputData(pid)->ShareID, L"S0001");
  std::vector<OutputData> works;
  catalogue->GetOutputData(works);
  EXPECT_EQ(works.size(), 1u);
  catalogue->DelOutputData(pid);
  EXPECT_EQ(catalogue->FindOutputData(pid), nullptr);
}

// A published work's file is deleted with its record: the file must not keep the record for the next start (a
// crash before the next save would bring back a work whose file is gone).
TEST_F(CatalogueTest, ARemovedWorkLeavesTheFileAtOnce) {
  CantixDataMgr* catalogue = CantixDataMgr::GetInstance();
  catalogue->LoadData();
  const CStringW kept = catalogue->AddOutputData(Work(L"kept"));
  const CStringW gone = catalogue->AddOutputData(Work(L"gone"));
  ASSERT_EQ(catalogue->SaveData(), S_OK);  // as after producing a work
  // No SaveData follows: the removal has to write the file by itself, which the new helper below
  // checks from disk.
  catalogue->DelOutputData(gone);

  CantixDataMgrHelper reader(status_);
  UserSongData stored;
  ASSERT_EQ(reader.LoadData(stored), S_OK);
  std::vector<CStringW> pids;
  for (const OutputData& work : stored.listOutputs)
    pids.push_back(work.Pid);
  EXPECT_EQ(pids, (std::vector<CStringW>{kept}));
  catalogue->DelOutputData(kept);
}

// Name and singer both contain slashes and the name tries to climb out of the folder. The path
// must start with the output folder and have no slash after it, so the file lies directly inside.
TEST_F(CatalogueTest, AWorkNamedLikeAPathStillGetsAFileNameInTheOutputFolder) {
  CantixDataMgr* catalogue = CantixDataMgr::GetInstance();
  OutputData work = Work(L"../../etc");
  work.SingerName = L"a/b";
  const CStringW pid = catalogue->AddOutputData(work);
  const CStringW path = catalogue->GetOutputFilePath(pid);
  EXPECT_EQ(path.Left(catalogue->GetOutputPath().GetLength()), catalogue->GetOutputPath());
  EXPECT_EQ(path.Mid(catalogue->GetOutputPath().GetLength()).Find(L'/'), -1) << path.GetString();
  catalogue->DelOutputData(pid);
}

// The child: saves again and again, growing the catalogue, and counts each save that returned.
TEST(CatalogueChild, DISABLED_SavesUntilKilled) {
  const char* progress = getenv("SONGROAD_PROGRESS");
  ASSERT_NE(progress, nullptr);
  IStatusMgrHost* status = LogIn(DemoUser(1));
  CantixDataMgrHelper helper(status);
  UserSongData current;
  current.strUserID = L"vcMuid0001";
  helper.LoadData(current);
  // 2000 records with names of 200 characters make the document large, so that each write lasts
  // long enough to be seen from outside.
  for (int i = 0; i < 2000; ++i) {
    SongResourceData song;
    song.Mid.Format(L"song%05d", i);
    song.Name = CStringW(L'n', 200);
    helper.AddResData(song);
  }
  for (int n = 1;; ++n) {
    // One new MID per save, so the number of MIDs in the file tells which save it came from.
    current.setMids.insert(CStringW(ZL::i2t(n)));
    ASSERT_EQ(helper.SaveData(current), S_OK);
    // Written only after SaveData has returned, and renamed into place so the parent never reads
    // half a number. The temporary stream closes at the end of this statement, before the rename.
    std::ofstream(std::string(progress) + ".tmp") << n;
    std::rename((std::string(progress) + ".tmp").c_str(), progress);
  }
}

// The file the save is writing at the moment (beside the catalogue, before it replaces it), or empty.
std::string SaveInProgress() {
  // Looks in the catalogue's own folder, which the child process shares with this one.
  const std::filesystem::path folder = win::ToNativePath(melodex::GetAppUserDataFolder().GetString());
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty loop instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.path().filename().string().rfind(".CantixDataInfo.dat.", 0) == 0)
      return entry.path().string();
  return std::string();
}

// Kills a saving child three times and loads what it left. The file must hold one whole save: the
// last one counted, or the next one if it was already in place but not yet counted.
TEST_F(CatalogueTest, ACatalogueKilledWhileSavingOpensWholeInANewProcess) {
  const std::string progress = vocora::testing::MakeTempDir("kill") + "/progress";
  int caughtWriting = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Otherwise the count of the round before would satisfy the wait below at once.
    std::remove(progress.c_str());
    const pid_t child = SpawnOwnCase("CatalogueChild.DISABLED_SavesUntilKilled", {"SONGROAD_PROGRESS=" + progress});
    ASSERT_GT(child, 0);
    // Killed after its tenth save, while it writes the next one.
    ASSERT_TRUE(PumpUntil([&] { return atoi(ReadFile(progress).c_str()) >= 10 + round * 7; }, 60000));
    ASSERT_TRUE(PumpUntil([&] { return !SaveInProgress().empty(); }, 60000));
    KillOwnCase(child);
    // Read after the kill, when the number can no longer change.
    const int saved = atoi(ReadFile(progress).c_str());
    // Seen a moment before the kill: most often still there (the kill landed in the write).
    const std::string partial = SaveInProgress();
    caughtWriting += !partial.empty();
    CantixDataMgrHelper helper(status_);
    UserSongData read;
    ASSERT_EQ(helper.LoadData(read), S_OK);
    // The last save that returned, or the one after it: never half of one.
    const int mids = int(read.setMids.size());
    EXPECT_GE(mids, saved);
    // With 12 saves counted, 12 or 13 MIDs are right; 13 means the child died between replacing
    // the file and renaming its progress.
    EXPECT_LE(mids, saved + 1);
    // The last of the 2000 songs shows that the records are complete too.
    EXPECT_NE(helper.GetResourceDataByMid(L"song01999"), nullptr);
    // A leftover partial file would look like a running write to the next round's wait.
    std::remove(partial.c_str());
  }
  // At least one round must have been killed during a write, or the case has not tested what it is
  // for.
  EXPECT_GT(caughtWriting, 0);
}

}  // namespace
}  // namespace songroad_test
