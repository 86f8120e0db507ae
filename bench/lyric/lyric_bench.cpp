// A 1,000-line word-timed lyric (eight to twelve words a line, as the service sends them), parsed by the host's
// parser and by a std::regex parser that builds the same records, rounds alternating between the two; then the
// same lyric loaded through the host from an enciphered Zrc file written by the lyric codec (decipher, inflate,
// XML, parse), for reference. Goal: the parse within 5 ms.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <BenchReport.h>
#include <CantixCommon/ZrcParser.h>
#include <CantixLyric/CLyricTextParser.h>
#include <CantixLyric/CantixLyric.h>
#include <win/text.h>

namespace {

const double kGoalMs = 5.0;

std::wstring MakeLyric(int lines) {
  const wchar_t kChars[] = L"我们一起唱这首歌让快乐飞翔在天空";
  std::wstring text = L"[ti:基准歌曲]\n[ar:Vocora]\n[al:Bench]\n[by:bench]\n";
  long long ms = 12000;
  for (int i = 0; i < lines; ++i) {
    const int words = 8 + i % 5;
    std::wstring line;
    const long long start = ms;
    for (int w = 0; w < words; ++w) {
      const int d = 200 + (i * 7 + w * 13) % 300;
      line += kChars[(i + w) % 16];
      line += L"(" + std::to_wstring(ms) + L"," + std::to_wstring(d) + L")";
      ms += d;
    }
    text += L"[" + std::to_wstring(start) + L"," + std::to_wstring(ms - start) + L"]" + line + L"\n";
    ms += 800;
  }
  return text;
}

// What one would write instead: the standard library's regular expressions, building the same records.
bool ParseWithRegex(const std::wstring& text, LyricInfo& out) {
  static const std::wregex kTag(LR"(^\[(ar|ti|al|by):(.*)\]$)");
  static const std::wregex kLine(LR"(^\[(\d+),(\d+)\](.*)$)");
  static const std::wregex kWord(LR"(([^()]+)\((\d+),(\d+)\))");
  out = LyricInfo();
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find(L'\n', from);
    if (end == std::wstring::npos)
      end = text.size();
    const std::wstring row = text.substr(from, end - from);
    from = end + 1;
    std::wsmatch m;
    if (std::regex_match(row, m, kTag)) {
      const std::wstring name = m[1];
      (name == L"ar" ? out.strArtist : name == L"ti" ? out.strTitle : name == L"al" ? out.strAlbum : out.strBy) = m[2];
      continue;
    }
    if (!std::regex_match(row, m, kLine))
      continue;
    auto line = std::make_unique<LyricSentence>();
    line->fStart = float(std::stoll(m[1]) / 1000.0);
    line->fDuration = float(std::stoll(m[2]) / 1000.0);
    const std::wstring body = m[3];
    for (std::wsregex_iterator w(body.begin(), body.end(), kWord), e; w != e; ++w) {
      auto word = std::make_unique<LyricWord>();
      word->strText = (*w)[1];
      word->fStart = float(std::stoll((*w)[2]) / 1000.0);
      word->fDuration = float(std::stoll((*w)[3]) / 1000.0);
      line->vecWords.push_back(std::move(word));
    }
    std::stable_sort(line->vecWords.begin(), line->vecWords.end(),
                     [](const auto& a, const auto& b) { return a->fStart < b->fStart; });
    out.vecLines.push_back(std::move(line));
    out.nWordTimed = 1;
  }
  std::stable_sort(out.vecLines.begin(), out.vecLines.end(),
                   [](const auto& a, const auto& b) { return a->fStart < b->fStart; });
  return !out.vecLines.empty();
}

bool SameRecords(const LyricInfo& a, const LyricInfo& b) {
  if (a.vecLines.size() != b.vecLines.size() || a.strTitle != b.strTitle || a.nWordTimed != b.nWordTimed)
    return false;
  for (size_t i = 0; i < a.vecLines.size(); ++i) {
    const LyricSentence &x = *a.vecLines[i], &y = *b.vecLines[i];
    if (x.fStart != y.fStart || x.fDuration != y.fDuration || x.vecWords.size() != y.vecWords.size())
      return false;
    for (size_t k = 0; k < x.vecWords.size(); ++k) {
      if (x.vecWords[k]->strText != y.vecWords[k]->strText || x.vecWords[k]->fStart != y.vecWords[k]->fStart ||
          x.vecWords[k]->fDuration != y.vecWords[k]->fDuration)
        return false;
    }
  }
  return true;
}

template <typename F>
double MillisecondsPerCall(int calls, F&& f) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i)
    f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / calls;
}

// With `goal`, the verdict against the 5 ms goal; without, the time for reference.
void PrintTimes(const char* what, std::vector<double> ms, bool goal) {
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  const std::string verdict =
      goal ? win::FormatA("; goal <= %.1f ms: %s", kGoalMs, median <= kGoalMs ? "met" : "NOT met") : "";
  printf("%s: median %.3f ms (min %.3f, max %.3f over %zu rounds%s)  load average %.2f %.2f %.2f\n", what, median,
         ms.front(), ms.back(), ms.size(), verdict.c_str(), load[0], load[1], load[2]);
}

}  // namespace

int main() {
  const std::wstring text = MakeLyric(1000);
  LyricInfo ours, theirs;
  if (!CLyricTextParser::Parse(text, ours) || !ParseWithRegex(text, theirs) || !SameRecords(ours, theirs)) {
    fprintf(stderr, "bench_lyric: the two parsers disagree\n");
    return 1;
  }
  size_t words = 0;
  for (const auto& line : ours.vecLines)
    words += line->vecWords.size();
  printf("lyric: %zu lines, %zu words, %zu characters of text\n", ours.vecLines.size(), words, text.size());

  const int kRounds = 21;
  std::vector<double> oursMs, regexMs, ratios;
  for (int round = 0; round < kRounds; ++round) {
    LyricInfo a, b;
    const auto runOurs = [&] { CLyricTextParser::Parse(text, a); };
    const auto runRegex = [&] { ParseWithRegex(text, b); };
    // Sides alternate from round to round, so neither always runs on a warm cache or in a quiet moment.
    double x, y;
    if (round % 2) {
      y = MillisecondsPerCall(2, runRegex);
      x = MillisecondsPerCall(20, runOurs);
    } else {
      x = MillisecondsPerCall(20, runOurs);
      y = MillisecondsPerCall(2, runRegex);
    }
    oursMs.push_back(x);
    regexMs.push_back(y);
    ratios.push_back(y / x);
  }
  PrintTimes("parse 1000 word-timed lines", oursMs, true);
  printf("std::regex parse of the same: median %.3f ms\n", bemobench::Median(regexMs));
  bemobench::PrintRatio("parse ours/std::regex", ratios);

  // The whole load: an enciphered Zrc file as the song download writes it.
  const char* tmp = getenv("TMPDIR");
  const std::string path = std::string(tmp ? tmp : "/tmp") + "/bench_lyric_" + std::to_string(getpid()) + ".zrc";
  CZrcParser writer;
  writer.AddNewLyricContent(1, text);
  if (!writer.SaveZrc(win::Utf8ToWide(path), true)) {
    fprintf(stderr, "bench_lyric: cannot write %s\n", path.c_str());
    return 1;
  }
  ILyricHost* host = nullptr;
  CreateLyricHost(&host);
  const std::wstring widePath = win::Utf8ToWide(path);
  std::vector<double> loadMs;
  for (int round = 0; round < kRounds; ++round) {
    loadMs.push_back(MillisecondsPerCall(5, [&] {
      if (host->LoadLyric(widePath.c_str(), nullptr, nullptr) < 0)
        abort();
    }));
  }
  DestroyLyricHost(host);
  unlink(path.c_str());
  // Most of this is the codec's three DES passes over the body, not the parse.
  PrintTimes("load through the host from an enciphered Zrc (reference)", loadMs, false);
  return 0;
}
