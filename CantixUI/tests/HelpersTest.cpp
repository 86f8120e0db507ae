/*
 * Runs the client's free helper functions against tables of inputs and expected results and, where
 * there is one, against an independent source such as the sha1sum tool. Text helpers change a
 * CString in place, so a case loads its input, calls the helper and compares the same variable.
 * File helpers work on real files that WriteFile puts into temporary folders. The client IP case
 * writes to the shared ConfigInfo store and removes its entries again at the end.
 */
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/SharedInstance.h>
#include <CantixCommon/StrConv.h>
#include <CantixCommon/ZrcParser.h>
#include <HBHost/CantixHelpers.h>
#include <HBHost/ReportCommandNameMap.h>
#include <gtest/gtest.h>
#include <testing/TestHome.h>
#include <unistd.h>
#include <win/file.h>
#include <win/sync.h>
#include <win/sysinfo.h>
#include <win/text.h>
#include <win/thread.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

CString W(const std::string& utf8) {
  return CString(win::Utf8ToWide(utf8).c_str());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Computes the expected digest outside the program. The path stands between single quotes in a
// shell command, so it must not contain one itself. The 40 hex digits of the SHA-1 come first in
// the output, before the file name. If the command cannot run, the result is empty and the
// comparison fails.
std::string Sha1sum(const std::string& path) {
  std::string out;
  if (FILE* p = popen(("sha1sum '" + path + "'").c_str(), "r")) {
    char buf[128];
    while (fgets(buf, sizeof(buf), p))
      out += buf;
    pclose(p);
  }
  return out.substr(0, 40);
}

}  // namespace

TEST(Helpers, HtmlEntitiesBothWays) {
  struct Case {
    const wchar_t* plain;
    const wchar_t* escaped;
  } both[] = {
      {L"Tom & Jerry's <b>\"hi\"</b>", L"Tom &amp; Jerry&apos;s &lt;b&gt;&quot;hi&quot;&lt;/b&gt;"},
      {L"C:\\songs", L"C:&bsol;songs"},
      {L"line1\nline2", L"line1<br/>line2"},
      {L"\u5531\u6b4c", L"\u5531\u6b4c"},
      {L"", L""},
  };
  // A row runs forwards and then backwards on the same variable, so the second call gets what the
  // first produced. This table is for pairs that survive both directions.
  for (const Case& c : both) {
    CString text = c.plain;
    ConvertHtmlEntities(text, TRUE);
    EXPECT_EQ(text, c.escaped) << win::WideToUtf8(c.plain);
    ConvertHtmlEntities(text, FALSE);
    EXPECT_EQ(text, c.plain) << win::WideToUtf8(c.escaped);
  }
  // One-way cases. CR LF and a lone CR both escape to a single break tag, which comes back as a
  // bare line feed, so they cannot round-trip. Unescaping reads numeric references for the special
  // characters but leaves &#65; as it stands, like references without a number or semicolon.
  struct {
    const wchar_t* in;
    const wchar_t* out;
  } escapeOnly[] = {{L"a\r\nb\rc", L"a<br/>b<br/>c"}},
    unescapeOnly[] = {
        {L"&#38;&#39;&#60;&#62;&#92;&#34;", L"&'<>\\\""},
        {L"&#x26;&#X3C;&#x3e;", L"&<>"},
        {L"&amp;lt;", L"&lt;"},  // one pass
        {L"&#65; &nbsp; &amp &#; &#x;", L"&#65; &nbsp; &amp &#; &#x;"},
        {L"<br/><br>", L"\n<br>"},
    };
  for (const auto& c : escapeOnly) {
    CString text = c.in;
    ConvertHtmlEntities(text, TRUE);
    EXPECT_EQ(text, c.out);
  }
  for (const auto& c : unescapeOnly) {
    CString text = c.in;
    ConvertHtmlEntities(text, FALSE);
    EXPECT_EQ(text, c.out) << win::WideToUtf8(c.in);
  }
}

TEST(Helpers, EmoticonCodesAndFileNames) {
  // A pair of tags goes together with the text inside it, up to the nearest closing tag: a match
  // running to the last one would turn the first row into ac instead of abc. A tag without its
  // partner stays.
  struct {
    const wchar_t* in;
    const wchar_t* out;
  } em[] = {
      {L"a[em]e100[/em]b[em]e2[/em][em]e3[/em]c", L"abc"},
      {L"[em]open only", L"[em]open only"},
      {L"x[/em]y[em]z[/em]", L"x[/em]y"},
      {L"\u5531[em][/em]\u6b4c", L"\u5531\u6b4c"},
  };
  for (const auto& c : em) {
    CString text = c.in;
    StripEmTags(text);
    EXPECT_EQ(text, c.out) << win::WideToUtf8(c.in);
  }
  // Characters are dropped, not replaced, so the words around a tab run together. Blanks go at the
  // front but stay at the end. A name can come out empty, as two dots do, while ../../etc just
  // loses its slashes.
  struct {
    const wchar_t* in;
    const wchar_t* out;
  } names[] = {
      {L"  My <Song>: \"Live\"?*|.mp4", L"My Song Live.mp4"},
      {L"a/b\\c", L"abc"},
      {L"\t \u5531\u6b4c", L"\u5531\u6b4c"},
      {L"..", L""},
      {L"../../etc", L"....etc"},
      {L"tab\tand\nline", L"tabandline"},
      {L"keep trailing  ", L"keep trailing  "},
      // Blanks left in front by a removed character go too.
      {L"<  x", L"x"},
      {L"\n\n Size=", L"Size="},
  };
  for (const auto& c : names) {
    CString text = c.in;
    SanitizeFileName(text);
    EXPECT_EQ(text, c.out) << win::WideToUtf8(c.in);
    // A cleaned name stays as it is.
    CString again = text;
    SanitizeFileName(again);
    EXPECT_EQ(again, text) << win::WideToUtf8(c.in);
  }
}

TEST(Helpers, Sha1MatchesSha1sumAndSizesAndLocks) {
  const std::string dir = vocora::testing::MakeTempDir("files");
  std::mt19937 random(7);
  std::string big(1 << 20, '\0');
  for (char& c : big)
    c = char(random());
  const std::vector<std::pair<std::string, std::string>> files = {
      {dir + "/empty", ""}, {dir + "/abc.txt", "abc"}, {dir + "/\u5531\u6b4c.bin", big}};
  for (const auto& [path, bytes] : files) {
    WriteFile(path, bytes);
    const CString digest = GetFileSha1Text(W(path));
    EXPECT_EQ(win::WideToUtf8(digest.GetString()), Sha1sum(path)) << path;
    EXPECT_EQ(GetFileSizeByName(W(path)), DWORD(bytes.size())) << path;
  }
  // A missing file has an empty digest but a size of 0, like the empty file above, so the size
  // alone does not tell the two apart.
  EXPECT_EQ(GetFileSha1Text(W(dir + "/missing")), L"");
  EXPECT_EQ(GetFileSizeByName(W(dir + "/missing")), 0u);
  // Only the low 32 bits of a size past 4 GiB (a sparse file takes no room).
  const std::string sparse = dir + "/sparse";
  WriteFile(sparse, "");
  fs::resize_file(sparse, (uintmax_t(1) << 32) + 5);
  EXPECT_EQ(GetFileSizeByName(W(sparse)), 5u);

  const CString locked = W(dir + "/abc.txt");
  EXPECT_FALSE(IsFileLocked(locked));
  HANDLE held = CreateFileW(locked.GetString(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(IsFileLocked(locked));
  // Has to come before the next open, which this unshared handle would refuse.
  CloseHandle(held);
  HANDLE shared = CreateFileW(locked.GetString(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_TRUE(IsFileLocked(locked)) << "a reader that shares still refuses an open without sharing";
  CloseHandle(shared);
  EXPECT_FALSE(IsFileLocked(locked));
  EXPECT_FALSE(IsFileLocked(W(dir + "/missing")));
  EXPECT_FALSE(IsFileLocked(W(dir)));
}

TEST(Helpers, FolderSizeAndDeletingTheFilesOfATree) {
  const std::string root = vocora::testing::MakeTempDir("tree");
  const std::string outside = vocora::testing::MakeTempDir("outside");
  WriteFile(root + "/a.bin", std::string(100, 'a'));
  WriteFile(root + "/sub/b.bin", std::string(20, 'b'));
  WriteFile(root + "/sub/.hidden/c.bin", std::string(3, 'c'));
  WriteFile(outside + "/keep.bin", std::string(1000, 'k'));
  // The link leads to 1000 bytes outside the tree. A walk that followed it would report 1123
  // instead of 100 + 20 + 3 = 123, and the deletion below would reach keep.bin.
  fs::create_directory_symlink(outside, root + "/sub/link");
  EXPECT_EQ(GetFolderSize(W(root)), 123u) << "the link is not followed";
  EXPECT_EQ(GetFolderSize(W(root + "/nothing")), 0u);
  EXPECT_EQ(DeleteFilesInTree(W(root)), 1);
  EXPECT_FALSE(fs::exists(root + "/a.bin"));
  EXPECT_FALSE(fs::exists(root + "/sub/.hidden/c.bin"));
  EXPECT_TRUE(fs::is_directory(root + "/sub/.hidden")) << "folders stay";
  EXPECT_TRUE(fs::exists(outside + "/keep.bin")) << "nothing outside the tree is touched";
  EXPECT_EQ(GetFolderSize(W(root)), 0u);
  // A folder that does not exist also gives 1, so the result does not say whether a file was
  // deleted.
  EXPECT_EQ(DeleteFilesInTree(W(root + "/nothing")), 1);
}

TEST(Helpers, FlipsAndCrops) {
  // 2 × 3 pixels of 24 bits, rows packed.
  std::vector<BYTE> rgb = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6};
  // Width 2 and height 3 make rows of 6 bytes. The first and last rows change places, the middle
  // one stays, and the pixels inside a row keep their order.
  FlipImageRows24(rgb.data(), 2, 3);
  EXPECT_EQ(rgb, (std::vector<BYTE>{5, 5, 5, 6, 6, 6, 3, 3, 3, 4, 4, 4, 1, 1, 1, 2, 2, 2}));
  std::vector<BYTE> argb = {1, 1, 1, 1, 2, 2, 2, 2};
  FlipImageRows32(argb.data(), 1, 2);
  EXPECT_EQ(argb, (std::vector<BYTE>{2, 2, 2, 2, 1, 1, 1, 1}));
  FlipImageRows32(argb.data(), 1, 1);
  EXPECT_EQ(argb, (std::vector<BYTE>{2, 2, 2, 2, 1, 1, 1, 1}));

  // A 4 × 4 source whose pixel (x, y) holds 10·y + x; the centred 2 × 2 is (1,1)..(2,2).
  std::vector<BYTE> src(4 * 4 * 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      src[size_t(y * 4 + x) * 4] = BYTE(10 * y + x);
  std::vector<BYTE> dst(2 * 2 * 4, 0xEE);
  // The arguments are target width, source width, source, source height, target, target height.
  // The margin is (4 - 2) / 2 = 1 on both axes, so the copy starts at mark 11. Target pixels lie
  // four bytes apart, hence the indexes 0, 4, 8 and 12.
  EXPECT_EQ(CropImageCenter32(2, 4, src.data(), 4, dst.data(), 2), 1);
  EXPECT_EQ(dst[0], 11);
  EXPECT_EQ(dst[4], 12);
  EXPECT_EQ(dst[8], 21);
  EXPECT_EQ(dst[12], 22);
  // Large enough for both refused sizes, 6 × 2 pixels in 48 bytes and 2 × 5 in 40, and filled with
  // a marker so that even a partial copy would show.
  std::vector<BYTE> untouched(6 * 2 * 4, 0xEE);
  EXPECT_EQ(CropImageCenter32(6, 4, src.data(), 4, untouched.data(), 2), 0) << "narrower source";
  EXPECT_EQ(CropImageCenter32(2, 4, src.data(), 4, untouched.data(), 5), 0) << "lower source";
  EXPECT_EQ(untouched, std::vector<BYTE>(6 * 2 * 4, 0xEE));
}

TEST(Helpers, ClockTextsAndTheTimeStamp) {
  // Without hours the minutes run on past 59: 3725 = 62 · 60 + 5 gives 62:05, and with hours
  // 01:02:05. Below 3600 seconds the hour part is left out even when asked for; at 360000 it has
  // three digits.
  struct {
    ULONGLONG seconds;
    BOOL hours;
    const wchar_t* text;
  } clocks[] = {
      {0, FALSE, L"00:00"},      {59, FALSE, L"00:59"},   {61, TRUE, L"01:01"},      {3599, TRUE, L"59:59"},
      {3600, TRUE, L"01:00:00"}, {3725, FALSE, L"62:05"}, {3725, TRUE, L"01:02:05"}, {360000, TRUE, L"100:00:00"},
  };
  for (const auto& c : clocks) {
    CString text = L"old";
    FormatSecondsAsClock(text, c.seconds, c.hours);
    EXPECT_EQ(text, c.text) << c.seconds;
  }
  SYSTEMTIME before;
  // Taken just before the stamp and compared by year and month alone, so a minute passing between
  // the two calls does no harm.
  GetLocalTime(&before);
  const std::string stamp = win::WideToUtf8(GetLocalTimeStamp().GetString());
  std::smatch m;
  ASSERT_TRUE(std::regex_match(stamp, m, std::regex("(\\d+)_(\\d+)_(\\d+)_(\\d+)_(\\d+)_(\\d+)"))) << stamp;
  EXPECT_EQ(std::stoi(m[1]), before.wYear);
  EXPECT_EQ(std::stoi(m[2]), before.wMonth);
  EXPECT_GE(std::stoi(m[6]), 0);
  EXPECT_LE(std::stoi(m[6]), 60);
}

TEST(Helpers, TheThirtySixStatisticsCommands) {
  const auto& names = ReportCommandNameMap();
  // Together with the two key checks this rules out gaps: 36 distinct whole numbers from 1 to 36
  // must be the full range.
  ASSERT_EQ(names.size(), 36u);
  EXPECT_EQ(names.begin()->first, 1);
  EXPECT_EQ(names.rbegin()->first, 36);
  EXPECT_EQ(names.at(1), L"upload.vocora.invalid") << "the upload service's host";
  EXPECT_EQ(names.at(2), L"cv.download.lrc");
  EXPECT_EQ(names.at(19), L"cv.live.download.output");
  EXPECT_EQ(names.at(29), L"cv.client.err");
  EXPECT_EQ(names.at(31), L"cv.jr.CertificateError");
  EXPECT_EQ(names.at(36), L"cv.kickoff.login");
  for (const auto& [id, name] : names) {
    if (id > 1) {
      EXPECT_EQ(name.rfind(L"cv.", 0), 0u) << id;
    }
  }
}

TEST(Helpers, TheClientIpFallsBackToTheServersAnswer) {
  auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
  ASSERT_NE(store, nullptr);
  struct {
    const wchar_t* clientIp;
    const wchar_t* userIp;
    const wchar_t* dns;
    const wchar_t* wantIp;
  } cases[] = {
      {L"10.0.0.1", L"1.2.3.4", L"8.8.8.8", L"10.0.0.1"},
      {L"", L"1.2.3.4", L"8.8.4.4", L"1.2.3.4"},
      {nullptr, L"5.6.7.8", nullptr, L"5.6.7.8"},
      {nullptr, nullptr, nullptr, L""},
  };
  for (const auto& c : cases) {
    // The store outlives a case, so the domain is emptied first. That makes a null in the table
    // mean an absent entry, unlike the empty ClientIP in the second row, which is stored and still
    // falls back to userip.
    store->DeleteDomain(L"ServerReport_");
    if (c.clientIp)
      store->SetString(L"ServerReport_", L"ClientIP", c.clientIp);
    if (c.userIp)
      store->SetString(L"ServerReport_", L"userip", c.userIp);
    if (c.dns)
      store->SetString(L"ServerReport_", L"localdns", c.dns);
    CString ip = L"x", dns = L"x";
    ReadClientIpConfig(ip, dns);
    EXPECT_EQ(ip, c.wantIp);
    EXPECT_EQ(dns, c.dns ? c.dns : L"");
  }
  store->DeleteDomain(L"ServerReport_");
}

TEST(Helpers, LyricTextsOfSongInformationRoundTripWithTheLyricCodec) {
  const std::wstring doc =
      L"<?xml version=\"1.0\" encoding=\"utf-8\"?><ZrcInfos><Lyric_1 LyricType=\"1\" "
      L"LyricContent=\"[0,500]\u5531(0,500)\"/></ZrcInfos>";
  const std::string path = vocora::testing::MakeTempDir("zrc") + "/song.zrc";
  CZrcParser parser;
  ASSERT_EQ(parser.SaveZrcStringToFile(doc, win::Utf8ToWide(path)), 1);
  std::ifstream in(path, std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string body = file.substr(file.find('\n') + 1);  // after the plain offset line
  // Changes body in place from the file's raw bytes to the encoded form DecryptZrcText takes, so
  // its pointer and length are read afterwards.
  ZL::Encode16(body);
  CString text;
  ASSERT_TRUE(DecryptZrcText(text, reinterpret_cast<const BYTE*>(body.data()), int(body.size())));
  EXPECT_EQ(std::wstring(text.GetString()), doc);

  std::string damaged = body;
  damaged[4] = damaged[4] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(DecryptZrcText(text, reinterpret_cast<const BYTE*>(damaged.data()), int(damaged.size())));
  // The failed call clears text, which still held the document from the successful one.
  EXPECT_EQ(text, L"");
  EXPECT_FALSE(DecryptZrcText(text, nullptr, 4));
}

TEST(Helpers, APowerfulMachineOnMains) {
  // At least 3 cores and more than 2000 MHz are needed: 3 cores at 2001 pass, while 2 cores or
  // exactly 2000 fail. The no-battery flag must also come with the unknown percentage; a charging
  // battery fails, and so does the flag with 100 percent.
  struct {
    DWORD cores, mhz;
    BYTE flag, percent;
    BOOL powerful;
  } cases[] = {
      {4, 3000, BATTERY_FLAG_NO_BATTERY, BATTERY_PERCENTAGE_UNKNOWN, TRUE},
      {3, 2001, BATTERY_FLAG_NO_BATTERY, BATTERY_PERCENTAGE_UNKNOWN, TRUE},
      {2, 3000, BATTERY_FLAG_NO_BATTERY, BATTERY_PERCENTAGE_UNKNOWN, FALSE},
      {8, 2000, BATTERY_FLAG_NO_BATTERY, BATTERY_PERCENTAGE_UNKNOWN, FALSE},
      {8, 3000, BATTERY_FLAG_HIGH | BATTERY_FLAG_CHARGING, 90, FALSE},
      {8, 3000, BATTERY_FLAG_NO_BATTERY, 100, FALSE},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsPowerfulMachine(c.cores, c.mhz, c.flag, c.percent), c.powerful) << c.cores << " " << c.mhz;
  // The expected value comes from the same readings of this machine, so the check holds on fast
  // and slow ones alike.
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  SYSTEM_POWER_STATUS power;
  ASSERT_TRUE(GetSystemPowerStatus(&power));
  EXPECT_EQ(IsPowerfulMachineOnMains(), IsPowerfulMachine(info.dwNumberOfProcessors, win::GetProcessorMHz(),
                                                          power.BatteryFlag, power.BatteryLifePercent));
}
