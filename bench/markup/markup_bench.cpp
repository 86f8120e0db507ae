// Parse + walk of a 20 MB catalogue-like document and a 200 KB lyric document: CMarkup against pugixml and
// against expat building the same tree, five rounds with the sides in turn (forward, then backward). Prints
// "ratio <doc> CMarkup/<other> = x" of the rounds (above 1: CMarkup is faster) with the load average.
// All three start from the same UTF-8 bytes. CMarkup holds wide text, so its run includes the UTF-8 -> wide
// conversion that Load does; pugixml's includes its own copy of the buffer (UTF-8 needs no decoding there) and
// expat decodes as it parses. "MarkupWide" gives CMarkup from wide text converted beforehand, for reference.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <pugixml.hpp>

#include <CantixCommon/Markup.h>
#include <win/text.h>
#include <unistd.h>

#include "common/Ratios.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <map>
#include <string>
#include <vector>

namespace {

std::string MakeCatalogue(size_t targetBytes) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Catalogue version=\"3\">\r\n";
  const char* singers[] = {"周杰伦", "Adele", "王菲", "Queen", "邓紫棋"};
  for (int i = 0; doc.size() < targetBytes; ++i) {
    doc += "<Song id=\"" + std::to_string(i) + "\" name=\"歌曲 " + std::to_string(i * 37 % 1000) +
           " &amp; more\" singer=\"" + singers[i % 5] + "\" pinyin=\"ge qu " + std::to_string(i) +
           "\" duration=\"" + std::to_string(180 + i % 120) + "\" hot=\"" + std::to_string(i * 7 % 10000) + "\">\r\n";
    doc += "<File path=\"songs/" + std::to_string(i) + ".mkv\" size=\"" + std::to_string(1000000 + i) +
           "\" md5=\"0123456789abcdef0123456789abcdef\"/>\r\n";
    doc += "<Tags><Tag>pop</Tag><Tag>年度</Tag></Tags>\r\n</Song>\r\n";
  }
  return doc + "</Catalogue>\r\n";
}

std::string MakeLyric(size_t targetBytes) {
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<ZrcInfos>\r\n<ZrcHeadInfo SaveTime=\"1700000000\" "
      "Version=\"100\"/>\r\n<LyricInfo LyricCount=\"0\">\r\n";
  for (int i = 1; doc.size() < targetBytes; ++i)
    doc += "<Lyric_" + std::to_string(i) + " LyricType=\"" + std::to_string(i % 3) + "\" LyricContent=\"[" +
           std::to_string(i * 1500) + ",1500](0,300)我 (300,300)们 (600,300)一 (900,600)起 &lt;唱&gt;\"/>\r\n";
  return doc + "</LyricInfo>\r\n</ZrcInfos>\r\n";
}

struct Docs {
  std::string catalogue = MakeCatalogue(20u << 20);
  std::string lyric = MakeLyric(200u << 10);
  std::wstring wideCatalogue = win::Utf8ToWide(catalogue);
  std::wstring wideLyric = win::Utf8ToWide(lyric);
};
const Docs& GetDocs() {
  static Docs docs;
  return docs;
}

// What a walk saw: the counts are compared across the three once; the sum of lengths keeps the work from being
// optimised away.
struct Tally {
  size_t elements = 0;
  size_t attributes = 0;
  size_t sum = 0;
};

// Walks every element and attribute.
void WalkMarkup(CMarkup& m, Tally& t) {
  while (m.FindElem()) {
    ++t.elements;
    t.sum += m.GetTagName().size();
    for (int n = 0;; ++n) {
      MCD_STR name = m.GetAttribName(n);
      if (name.empty())
        break;
      ++t.attributes;
      t.sum += name.size() + m.GetAttrib(name).size();
    }
    m.IntoElem();
    WalkMarkup(m, t);
    m.OutOfElem();
  }
}

void WalkPugi(const pugi::xml_node& node, Tally& t) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element)
      continue;
    ++t.elements;
    t.sum += strlen(child.name());
    for (pugi::xml_attribute a = child.first_attribute(); a; a = a.next_attribute()) {
      ++t.attributes;
      t.sum += strlen(a.name()) + strlen(a.value());
    }
    WalkPugi(child, t);
  }
}

// The tree expat users build for themselves.
struct ENode {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<ENode*> children;
  std::string text;
};
struct ETree {
  std::vector<std::unique_ptr<ENode>> pool;
  std::vector<ENode*> stack;
  ENode root;
};

void WalkExpat(const ENode& node, Tally& t) {
  for (const ENode* child : node.children) {
    ++t.elements;
    t.sum += child->name.size();
    for (const auto& [k, v] : child->attrs) {
      ++t.attributes;
      t.sum += k.size() + v.size();
    }
    WalkExpat(*child, t);
  }
}

// False when expat refuses the document.
bool ParseExpat(const std::string& doc, Tally& t) {
  ETree tree;
  tree.stack.push_back(&tree.root);
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &tree);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** atts) {
        auto* t = static_cast<ETree*>(data);
        t->pool.push_back(std::make_unique<ENode>());
        ENode* n = t->pool.back().get();
        n->name = name;
        for (int i = 0; atts[i]; i += 2)
          n->attrs.emplace_back(atts[i], atts[i + 1]);
        t->stack.back()->children.push_back(n);
        t->stack.push_back(n);
      },
      [](void* data, const XML_Char*) { static_cast<ETree*>(data)->stack.pop_back(); });
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* s, int len) {
    static_cast<ETree*>(data)->stack.back()->text.append(s, size_t(len));
  });
  const bool ok = XML_Parse(parser, doc.data(), int(doc.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  WalkExpat(tree.root, t);
  return ok;
}

// The UTF-8 bytes as CMarkup::Load turns them into its text, then parse and walk.
bool RunMarkup(const std::string& doc, Tally& t) {
  CMarkup m;
  const bool ok = m.SetDoc(win::MultiByteToWide(doc, CP_UTF8));
  WalkMarkup(m, t);
  return ok;
}

bool RunPugi(const std::string& doc, Tally& t) {
  pugi::xml_document d;
  const bool ok = d.load_buffer(doc.data(), doc.size());  // parse_default, encoding detected (UTF-8)
  WalkPugi(d, t);
  return ok;
}

// All three parse the document and see the same elements and attributes, or the ratios mean nothing.
void CheckSameTree(const char* what, const std::string& doc) {
  Tally a, b, c;
  if (!RunMarkup(doc, a) || !RunPugi(doc, b) || !ParseExpat(doc, c) || a.elements != b.elements ||
      a.elements != c.elements || a.attributes != b.attributes || a.attributes != c.attributes) {
    std::fprintf(stderr, "%s: the parsers disagree (elements %zu/%zu/%zu, attributes %zu/%zu/%zu)\n", what,
                 a.elements, b.elements, c.elements, a.attributes, b.attributes, c.attributes);
    std::exit(1);
  }
  std::printf("%s: %zu bytes, %zu elements, %zu attributes on all three\n", what, doc.size(), a.elements,
              a.attributes);
}

const std::string& Bytes(bool catalogue) {
  return catalogue ? GetDocs().catalogue : GetDocs().lyric;
}

void Markup(benchmark::State& state, bool catalogue) {
  const std::string& doc = Bytes(catalogue);
  for (auto _ : state) {
    Tally t;
    RunMarkup(doc, t);
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void MarkupWide(benchmark::State& state, bool catalogue) {
  const std::wstring& doc = catalogue ? GetDocs().wideCatalogue : GetDocs().wideLyric;
  for (auto _ : state) {
    Tally t;
    CMarkup m;
    m.SetDoc(doc);
    WalkMarkup(m, t);
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Bytes(catalogue).size()));
}

void Pugi(benchmark::State& state, bool catalogue) {
  const std::string& doc = Bytes(catalogue);
  for (auto _ : state) {
    Tally t;
    RunPugi(doc, t);
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void Expat(benchmark::State& state, bool catalogue) {
  const std::string& doc = Bytes(catalogue);
  for (auto _ : state) {
    Tally t;
    ParseExpat(doc, t);
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

constexpr int kRounds = 5;
const char* const kDocs[2] = {"Catalogue", "Lyric"};
struct SideFn {
  const char* name;
  void (*fn)(benchmark::State&, bool);
};
const SideFn kSides[4] = {{"Markup", Markup}, {"MarkupWide", MarkupWide}, {"Pugi", Pugi}, {"Expat", Expat}};

std::string RunName(const char* side, const char* doc, int round) {
  return std::string(side) + "/" + doc + "/" + std::to_string(round);
}

// Keeps every run's throughput; at the end prints each comparison's ratio over the rounds, in which the four
// sides ran in turn (forward in even rounds, backward in odd ones).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    vocora::bench::SampleLoad();
    for (const auto& run : runs) {
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end())
        speed_[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* doc : kDocs) {
      Ratio(doc, "Markup", "pugixml", "Pugi", 0.8);
      Ratio(doc, "Markup", "expat", "Expat", 2.0);
    }
    for (const char* doc : kDocs) {
      Ratio(doc, "MarkupWide", "pugixml", "Pugi", 0);
      Ratio(doc, "MarkupWide", "expat", "Expat", 0);
    }
  }

 private:
  // A goal of 0: for reference only (CMarkup from text already wide).
  void Ratio(const char* doc, const char* mine, const char* other, const char* theirs, double goal) {
    std::vector<double> ratios;
    for (int r = 0; r < kRounds; ++r) {
      const double a = Find(RunName(mine, doc, r)), b = Find(RunName(theirs, doc, r));
      if (a > 0 && b > 0)
        ratios.push_back(a / b);
    }
    if (ratios.empty())
      return;  // filtered out
    const std::string what = goal > 0 ? std::string(doc) + " CMarkup/" + other
                                      : std::string("(reference) ") + doc + " CMarkup from wide text/" + other;
    vocora::bench::PrintRatio(what, ratios, vocora::bench::Turns::kAlternated, goal);
  }
  double Find(const std::string& prefix) const {
    for (const auto& [name, speed] : speed_)
      if (name.rfind(prefix, 0) == 0)
        return speed;
    return 0;
  }
  std::map<std::string, double> speed_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CheckSameTree("catalogue", GetDocs().catalogue);
  CheckSameTree("lyric", GetDocs().lyric);
  for (int d = 0; d < 2; ++d)
    for (int r = 0; r < kRounds; ++r)
      for (int k = 0; k < 4; ++k) {
        const SideFn& side = kSides[vocora::bench::OursFirst(r) ? k : 3 - k];
        const bool catalogue = d == 0;
        benchmark::RegisterBenchmark(RunName(side.name, kDocs[d], r).c_str(),
                                     [fn = side.fn, catalogue](benchmark::State& st) { fn(st, catalogue); })
            ->Unit(catalogue ? benchmark::kMillisecond : benchmark::kMicrosecond);
      }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
