#include <CantixLyric/CLyricTextParser.h>

#include <CantixLyric/LyricRecords.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Stamps past a day are no song's times: they read as malformed, and sums of two stamps stay far from overflow.
constexpr long long kMaxMs = 24LL * 3600 * 1000;
// A run of more digits is no stamp. It also bounds the work per candidate stamp, so a line of many "(" or "<"
// stays linear.
constexpr size_t kMaxDigits = 12;

enum class Stamp { kNone, kGood, kBad };  // kNone: not a stamp at all; kBad: a stamp, but negative or too large

bool IsDigit(wchar_t c) {
  return c >= L'0' && c <= L'9';
}
bool IsBlank(wchar_t c) {
  return c == L' ' || c == L'\t';
}
bool IsLetter(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}
void SkipBlanks(std::wstring_view s, size_t& i) {
  while (i < s.size() && IsBlank(s[i]))
    ++i;
}
std::wstring_view Trim(std::wstring_view s) {
  size_t from = 0, to = s.size();
  while (from < to && IsBlank(s[from]))
    ++from;
  while (to > from && IsBlank(s[to - 1]))
    --to;
  return s.substr(from, to - from);
}

// An unsigned decimal of 1..kMaxDigits digits at s[i]; values above kMaxMs come back as kMaxMs + 1.
bool ReadNumber(std::wstring_view s, size_t& i, long long& value, size_t* digits = nullptr) {
  const size_t from = i;
  value = 0;
  while (i < s.size() && IsDigit(s[i])) {
    if (i - from == kMaxDigits)
      return false;
    value = std::min(value * 10 + (s[i] - L'0'), kMaxMs + 1);
    ++i;
  }
  if (digits)
    *digits = i - from;
  return i > from;
}

// "a,b" (blanks allowed around both numbers): a start and a duration in milliseconds.
Stamp ParsePair(std::wstring_view inner, long long& a, long long& b) {
  size_t i = 0;
  bool bad = false;
  for (int k = 0; k < 2; ++k) {
    SkipBlanks(inner, i);
    if (i < inner.size() && inner[i] == L'-') {
      bad = true;
      ++i;
    }
    long long& v = k ? b : a;
    if (!ReadNumber(inner, i, v))
      return Stamp::kNone;
    bad = bad || v > kMaxMs;
    SkipBlanks(inner, i);
    if (k == 0) {
      if (i >= inner.size() || inner[i] != L',')
        return Stamp::kNone;
      ++i;
    }
  }
  if (i != inner.size())
    return Stamp::kNone;
  return bad ? Stamp::kBad : Stamp::kGood;
}

// "mm:ss", "mm:ss.f", "mm:ss.ff", "mm:ss.fff" (":" also before the fraction): a time in milliseconds.
Stamp ParseClock(std::wstring_view inner, long long& ms) {
  size_t i = 0;
  SkipBlanks(inner, i);
  bool bad = false;
  if (i < inner.size() && inner[i] == L'-') {
    bad = true;
    ++i;
  }
  long long minutes = 0, seconds = 0, fraction = 0;
  size_t secondDigits = 0, fractionDigits = 0;
  if (!ReadNumber(inner, i, minutes) || i >= inner.size() || inner[i] != L':')
    return Stamp::kNone;
  ++i;
  if (!ReadNumber(inner, i, seconds, &secondDigits) || secondDigits > 2)
    return Stamp::kNone;
  if (i < inner.size() && (inner[i] == L'.' || inner[i] == L':')) {
    ++i;
    if (!ReadNumber(inner, i, fraction, &fractionDigits) || fractionDigits > 3)
      return Stamp::kNone;
  }
  SkipBlanks(inner, i);
  if (i != inner.size())
    return Stamp::kNone;
  static const long long kScale[] = {0, 100, 10, 1};
  ms = std::min(minutes, kMaxMs) * 60000 + seconds * 1000 + fraction * kScale[fractionDigits];
  return bad || seconds >= 60 || ms > kMaxMs ? Stamp::kBad : Stamp::kGood;
}

struct RawWord {
  std::wstring_view text;
  long long start;
  long long duration;  // < 0: until its line ends
};

struct RawLine {
  long long start = 0;
  long long duration = 0;
  bool timedByLine = false;  // its duration runs to the next line's start
  std::vector<RawWord> words;
};

// Reads the text line by line into raw lines (times in milliseconds, texts as views of the input), then orders
// them and builds the record.
class Reader {
 public:
  explicit Reader(LyricInfo& out) : m_out(out) {}

  bool Full() const { return m_lines.size() >= CLyricTextParser::kMaxLines; }

  void Line(std::wstring_view line) {
    size_t i = 0;
    m_stamps.clear();
    bool wordLine = false;
    long long lineStart = 0, lineDuration = 0;
    for (;;) {
      while (i < line.size() && (line[i] == L'\xFEFF' || IsBlank(line[i])))
        ++i;
      if (i >= line.size() || line[i] != L'[')
        break;
      const size_t close = line.find(L']', i + 1);
      if (close == std::wstring_view::npos)
        break;
      const std::wstring_view inner = line.substr(i + 1, close - i - 1);
      const bool stamped = !m_stamps.empty();
      if (!inner.empty() && IsLetter(inner[0])) {
        if (stamped)
          break;  // the text itself starts with a bracket
        Tag(inner);
        i = close + 1;
        continue;
      }
      long long a = 0, b = 0;
      Stamp kind = ParsePair(inner, a, b);
      if (kind != Stamp::kNone) {
        if (stamped)
          break;
        if (kind == Stamp::kBad)
          return;  // its words would have no line to belong to
        wordLine = true;
        lineStart = a;
        lineDuration = b;
        i = close + 1;
        break;
      }
      kind = ParseClock(inner, a);
      if (kind == Stamp::kNone) {
        if (stamped)
          break;
        i = close + 1;  // malformed: skipped
        continue;
      }
      if (kind == Stamp::kGood)
        m_stamps.push_back(a);
      i = close + 1;
    }
    const std::wstring_view body = line.substr(std::min(i, line.size()));
    if (wordLine) {
      RawLine raw;
      raw.start = lineStart;
      raw.duration = lineDuration;
      if (!AngleWords(body, raw.words))
        ParenWords(body, raw.words);
      m_out.nWordTimed = 1;
      m_lines.push_back(std::move(raw));
      return;
    }
    if (m_stamps.empty())
      return;
    RawLine raw;
    raw.timedByLine = true;
    bool wholeLine = false;  // the text is one word, timed as its line
    if (AngleWords(body, raw.words)) {
      m_out.nWordTimed = 1;
    } else {
      const std::wstring_view text = Trim(body);
      if (!text.empty()) {
        raw.words.push_back({text, 0, -1});
        wholeLine = true;
      }
    }
    for (size_t k = 0; k < m_stamps.size() && !Full(); ++k) {
      m_lines.push_back(raw);
      m_lines.back().start = m_stamps[k];
      if (wholeLine)
        m_lines.back().words[0].start = m_stamps[k];
    }
  }

  bool Finish() {
    std::stable_sort(m_lines.begin(), m_lines.end(),
                     [](const RawLine& x, const RawLine& y) { return x.start < y.start; });
    for (size_t i = 0; i < m_lines.size(); ++i) {
      if (m_lines[i].timedByLine)
        m_lines[i].duration = i + 1 < m_lines.size() ? m_lines[i + 1].start - m_lines[i].start : 0;
    }
    m_out.vecLines.reserve(m_lines.size());
    for (RawLine& raw : m_lines) {
      const long long end = raw.start + raw.duration;
      for (RawWord& w : raw.words) {
        if (w.duration < 0)
          w.duration = std::max(0LL, end - w.start);
      }
      std::stable_sort(raw.words.begin(), raw.words.end(),
                       [](const RawWord& x, const RawWord& y) { return x.start < y.start; });
      auto line = std::make_unique<LyricSentence>();
      line->fStart = Seconds(raw.start);
      line->fDuration = Seconds(raw.duration);
      line->vecWords.reserve(raw.words.size());
      long long sungUntil = 0;
      for (const RawWord& w : raw.words) {
        if (w.start < sungUntil)
          continue;  // overlaps the word before it
        sungUntil = w.start + w.duration;
        auto word = std::make_unique<LyricWord>();
        word->strText.assign(w.text);
        word->fStart = Seconds(w.start);
        word->fDuration = Seconds(w.duration);
        line->vecWords.push_back(std::move(word));
      }
      m_out.vecLines.push_back(std::move(line));
    }
    return !m_out.vecLines.empty();
  }

 private:
  static float Seconds(long long ms) { return float(double(ms) / 1000.0); }

  void Tag(std::wstring_view inner) {
    const size_t colon = inner.find(L':');
    if (colon == std::wstring_view::npos)
      return;
    std::wstring name(inner.substr(0, colon));
    for (wchar_t& c : name)
      c = (c >= L'A' && c <= L'Z') ? wchar_t(c - L'A' + L'a') : c;
    const std::wstring_view value = Trim(inner.substr(colon + 1));
    if (name == L"ar")
      m_out.strArtist.assign(value);
    else if (name == L"ti")
      m_out.strTitle.assign(value);
    else if (name == L"al")
      m_out.strAlbum.assign(value);
    else if (name == L"by")
      m_out.strBy.assign(value);
    else if (name == L"offset")
      Offset(value);
  }

  void Offset(std::wstring_view value) {
    size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == L'-' || value[i] == L'+'))
      negative = value[i++] == L'-';
    long long ms = 0;
    if (!ReadNumber(value, i, ms) || i != value.size())
      return;  // malformed: the offset stays
    m_out.fOffset = Seconds(negative ? -ms : ms);
  }

  // Words "text(start,duration)". Text without a stamp of its own is dropped, and so is a word whose stamp is
  // negative or too large; a "(" that starts no stamp is text.
  static void ParenWords(std::wstring_view body, std::vector<RawWord>& words) {
    size_t textFrom = 0;
    size_t close = 0;  // the first ")" after the current "(", found once per run of "("
    for (size_t i = 0; i < body.size() && words.size() < CLyricTextParser::kMaxWordsPerLine; ++i) {
      if (body[i] != L'(')
        continue;
      if (close <= i && (close = body.find(L')', i + 1)) == std::wstring_view::npos)
        break;
      long long start = 0, duration = 0;
      const Stamp kind = ParsePair(body.substr(i + 1, close - i - 1), start, duration);
      if (kind == Stamp::kNone)
        continue;
      if (kind == Stamp::kGood && i > textFrom)
        words.push_back({body.substr(textFrom, i - textFrom), start, duration});
      textFrom = close + 1;
      i = close;
    }
  }

  // Words after "<mm:ss.xx>" stamps, each lasting until the next good stamp (the last one until its line ends).
  // False when the body holds no such stamp.
  bool AngleWords(std::wstring_view body, std::vector<RawWord>& words) {
    m_marks.clear();
    size_t close = 0;
    for (size_t i = body.find(L'<'); i < body.size(); ++i) {
      if (body[i] != L'<')
        continue;
      if (close <= i && (close = body.find(L'>', i + 1)) == std::wstring_view::npos)
        break;
      long long ms = 0;
      const Stamp kind = ParseClock(body.substr(i + 1, close - i - 1), ms);
      if (kind == Stamp::kNone)
        continue;
      m_marks.push_back({i, close + 1, kind == Stamp::kGood ? ms : -1});
      i = close;
    }
    if (m_marks.empty())
      return false;
    long long next = -1;  // the next good stamp after the current one
    for (size_t k = m_marks.size(); k-- > 0;) {
      const Mark& m = m_marks[k];
      const long long after = next;
      if (m.ms >= 0)
        next = m.ms;
      const size_t to = k + 1 < m_marks.size() ? m_marks[k + 1].from : body.size();
      if (m.ms < 0 || to == m.to)
        continue;  // a bad stamp, or the stamp that ends the word before it
      if (after >= 0 && after < m.ms)
        continue;  // runs backwards
      words.push_back({body.substr(m.to, to - m.to), m.ms, after >= 0 ? after - m.ms : -1});
    }
    std::reverse(words.begin(), words.end());
    if (words.size() > CLyricTextParser::kMaxWordsPerLine)
      words.resize(CLyricTextParser::kMaxWordsPerLine);
    return true;
  }

  struct Mark {
    size_t from;   // "<"
    size_t to;     // after ">"
    long long ms;  // -1: a bad stamp
  };

  LyricInfo& m_out;
  std::vector<RawLine> m_lines;
  std::vector<long long> m_stamps;
  std::vector<Mark> m_marks;
};

}  // namespace

bool CLyricTextParser::Parse(std::wstring_view text, LyricInfo& out) {
  out = LyricInfo();
  Reader reader(out);
  size_t from = 0;
  while (from < text.size() && !reader.Full()) {
    size_t end = from;
    while (end < text.size() && text[end] != L'\n' && text[end] != L'\r')
      ++end;
    if (end > from)
      reader.Line(text.substr(from, end - from));
    from = end + 1;
  }
  return reader.Finish();
}
