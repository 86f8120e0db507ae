// Parse + walk of a 20 MB catalogue-like document and a 200 KB lyric document: CMarkup against pugixml and
// against expat building the same tree. Prints "ratio <doc> CMarkup/<other> = x" (above 1: CMarkup is faster).
// All three start from the same UTF-8 bytes. CMarkup holds wide text, so its run includes the UTF-8 -> wide
// conversion that Load does; pugixml's includes its own copy of the buffer (UTF-8 needs no decoding there) and
// expat decodes as it parses. "MarkupWide" gives CMarkup from wide text converted beforehand, for reference.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <pugixml.hpp>

#include <CantixCommon/Markup.h>
#include <win/text.h>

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

BENCHMARK_CAPTURE(Markup, Catalogue, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MarkupWide, Catalogue, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pugi, Catalogue, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Expat, Catalogue, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Markup, Lyric, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MarkupWide, Lyric, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Pugi, Lyric, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Expat, Lyric, false)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end())
        speed_[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* doc : {"Catalogue", "Lyric"}) {
      Ratio(doc, "Markup/", "pugixml", "Pugi/", 0.8);
      Ratio(doc, "Markup/", "expat", "Expat/", 2.0);
    }
    for (const char* doc : {"Catalogue", "Lyric"}) {
      Ratio(doc, "MarkupWide/", "pugixml", "Pugi/", 0);
      Ratio(doc, "MarkupWide/", "expat", "Expat/", 0);
    }
  }

 private:
  // A goal of 0: for reference only (CMarkup from text already wide).
  void Ratio(const std::string& doc, const std::string& mine, const char* other, const std::string& prefix,
             double goal) {
    const double a = speed_[mine + doc], b = speed_[prefix + doc];
    if (a <= 0 || b <= 0)
      return;
    if (goal > 0)
      std::printf("ratio %s CMarkup/%s = %.2f  (goal >= %.2f: %s)\n", doc.c_str(), other, a / b, goal,
                  a / b >= goal ? "met" : "NOT met");
    else
      std::printf("reference %s CMarkup from wide text/%s = %.2f\n", doc.c_str(), other, a / b);
  }
  std::map<std::string, double> speed_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CheckSameTree("catalogue", GetDocs().catalogue);
  CheckSameTree("lyric", GetDocs().lyric);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
