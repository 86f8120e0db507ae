// The tool's parts that the checks' own tests (tests/test_checks.py) do not reach: the correlation over blocks
// against its definition, and the catalogue read under the key of the client's setting.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>

#include <random>
#include <string>

#include <CantixCommon/Tea.h>
#include <CantixDataMgr/CantixDataMgrHelper.h>
#include <win/file.h>
#include <win/registry.h>

#include "AudioMatch.h"

namespace {

journey::Track Noise(size_t frames, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  journey::Track t;
  for (size_t i = 0; i < frames; ++i) {
    t.left.push_back(sample(random));
    t.right.push_back(sample(random));
  }
  return t;
}

double Direct(const journey::Track& a, const journey::Track& b, int lag) {
  double sum = 0;
  for (size_t t = 0; t < a.frames(); ++t) {
    const long long from = static_cast<long long>(t) - lag;
    if (from >= 0 && static_cast<size_t>(from) < b.frames())
      sum += double(a.left[t]) * b.left[size_t(from)] + double(a.right[t]) * b.right[size_t(from)];
  }
  return sum;
}

TEST(AudioMatch, CorrelationOverBlocksIsTheDefinitionAtEveryLag) {
  // Longer than three of the transform's blocks, and b of another length: every block seam is crossed.
  const int maxLag = 1500;
  const journey::Track a = Noise(3 * journey::kTransform + 777, 1);
  const journey::Track b = Noise(3 * journey::kTransform - 5000, 2);
  const std::vector<double> c = journey::CrossCorrelation(a, b, maxLag);
  ASSERT_EQ(c.size(), size_t(2 * maxLag + 1));
  for (int lag : {-maxLag, -1499, -37, 0, 1, 640, maxLag}) {
    const double want = Direct(a, b, lag);
    EXPECT_NEAR(c[size_t(lag + maxLag)], want, 1e-3 * std::sqrt(double(a.frames()))) << "lag " << lag;
  }
}

TEST(AudioMatch, APartIsFoundAtItsLagAndVolumes) {
  const size_t n = 100000;
  const journey::Track voice = Noise(n, 3), music = Noise(n, 4), other = Noise(n, 5);
  journey::Track work = journey::Shifted(voice, 120, n);
  const journey::Track late = journey::Shifted(music, -45, n);
  for (size_t i = 0; i < n; ++i) {
    work.left[i] = 0.3f * work.left[i] + 0.7f * late.left[i];
    work.right[i] = 0.3f * work.right[i] + 0.7f * late.right[i];
  }
  const journey::Match m =
      journey::MatchWork(work, {{"voice", &voice}, {"other", &other}}, {{"music", &music}, {"other", &other}}, 200);
  EXPECT_EQ(m.voiceLag, 120);
  EXPECT_EQ(m.musicLag, -45);
  EXPECT_NEAR(m.voiceGain, 0.3, 1e-3);
  EXPECT_NEAR(m.musicGain, 0.7, 1e-3);
  EXPECT_GT(m.voice[0].correlation, 0.999);
  EXPECT_GT(m.music[0].correlation, 0.999);
  EXPECT_LT(m.voice[1].correlation, 0.05);
  EXPECT_LT(m.music[1].correlation, 0.05);
}

// The output of the tool, and its exit code.
std::string RunTool(const std::string& args, int* code) {
  FILE* pipe = popen((std::string(JOURNEY_CHECK) + " " + args + " 2>&1").c_str(), "r");
  std::string out;
  char buffer[4096];
  while (pipe && fgets(buffer, sizeof buffer, pipe))
    out += buffer;
  const int status = pipe ? pclose(pipe) : -1;
  *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST(JourneyCheckCatalogue, IsReadUnderTheKeyOfTheClientsSetting) {
  // The setting the client reads its key from, in this test's own registry (the tool inherits the environment).
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Norvane\\Vocora", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  const wchar_t value[] = L"another key 1234";
  ASSERT_EQ(RegSetValueExW(key, L"DataFileKey", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value),
            ERROR_SUCCESS);
  RegFlushKey(key);
  RegCloseKey(key);

  const std::string path = win::ToNativePath(CantixDataMgrHelper::DataFilePath().GetString());
  const CStringW document =
      L"<UserInfo><UserID value=\"vcMuid0001\"><Outputs Pid=\"{PID-1}\" Mid=\"000vcDemo0001A\" "
      L"OutputName=\"Morning Scale_Vocora Choir_2026_12_28_7_5_9\" Postfix=\".m4a\"/></UserID>"
      L"<CompeteInfo/></UserInfo>";
  // Written here under the setting's key, as the client saves it.
  ASSERT_TRUE(CantixDataMgrHelper::WriteDataFile(CantixDataMgrHelper::DataFilePath(), document));
  unsigned char current[melodex::kDataFileKeySize];
  melodex::GetDataFileKey(current);
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(current), sizeof current), "another key 1234");

  int code = -1;
  std::string out = RunTool("catalogue", &code);  // the client's own file, from the environment
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("\"Pid\": \"{PID-1}\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"OutputName\": \"Morning Scale_Vocora Choir_2026_12_28_7_5_9\""), std::string::npos) << out;

  // Under the default key the same bytes are foreign: nothing is read, and the tool says so.
  melodex::SetDataFileKey(nullptr);
  EXPECT_TRUE(CantixDataMgrHelper::ReadDataFile(CantixDataMgrHelper::DataFilePath()).IsEmpty());
  out = RunTool("catalogue '" + path + "'", &code);
  EXPECT_EQ(code, 0) << "the tool takes the setting, not the default";
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Norvane\\Vocora", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegDeleteValueW(key, L"DataFileKey");
  RegCloseKey(key);
  out = RunTool("catalogue '" + path + "'", &code);
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("not framed under the data-file key"), std::string::npos) << out;
}

}  // namespace
