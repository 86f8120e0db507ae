#pragma once
// The field types of every Flash message, written out separately from the message classes so the tests check
// those classes against the table rather than against themselves: i int, u unsigned int, l long, k unsigned
// long, S SIZE, s wide string. Also the test host's own commands.
#include <FlashPane/FlashMessages.h>

#include <stdint.h>

#include <string>
#include <vector>

namespace flashtest {

// Test host commands (not Flash messages).
inline constexpr unsigned kUpload = 0x7001;       // i w, i h, i left, i top, i right, i bottom, u colour
inline constexpr unsigned kFailCreate = 0x7002;   // none: the host calls NotifyCreateFailed
inline constexpr unsigned kResized = 0x7003;      // host to test: S the size OnResize got

inline const char* FieldsOf(unsigned id) {
  switch (id) {
    case FLASHMSG_SETSIZE: return "Si";
    case FLASHMSG_SETMOVIE: return "s";
    case FLASHMSG_SETTRANSPARENT: return "i";
    case FLASHMSG_PLAY: return "";
    case FLASHMSG_STOP: return "";
    case FLASHMSG_LOADMOVIE: return "is";
    case FLASHMSG_TGOTOLABEL: return "ss";
    case FLASHMSG_TPLAY: return "s";
    case FLASHMSG_SETVARIABLE: return "ss";
    case FLASHMSG_CALLFUNCTION: return "s";
    case FLASHMSG_SETSCALE: return "s";
    case FLASHMSG_SETSALIGN: return "s";
    case FLASHMSG_ENABLEDRAW: return "i";
    case FLASHMSG_SETALLOWSCRIPTACCESS: return "s";
    case FLASHMSG_SETALLOWNETWORKING: return "s";
    case FLASHMSG_WINDOWMESSAGE: return "kul";
    case FLASHMSG_PAINTED: return "S";
    case FLASHMSG_FSCOMMAND: return "ss";
    case FLASHMSG_FLASHCALL: return "s";
    case FLASHMSG_SETCURSOR: return "l";
    case kUpload: return "iiiiiiu";
    case kResized: return "S";
    default: return nullptr;
  }
}

// A message as read: numbers (SIZE as two) and strings, each in order.
struct Decoded {
  unsigned id = 0;
  std::vector<int64_t> numbers;
  std::vector<std::wstring> strings;
  bool complete = false;  // every field read and nothing left over
  bool operator==(const Decoded& o) const {
    return id == o.id && numbers == o.numbers && strings == o.strings && complete == o.complete;
  }
};

inline Decoded Decode(unsigned id, CRenderReader* reader) {
  Decoded d;
  d.id = id;
  const char* fields = FieldsOf(id);
  if (!fields)
    return d;
  for (const char* f = fields; *f; ++f) {
    switch (*f) {
      case 'i': { int v = 0; ReadSerialize(reader, &v); d.numbers.push_back(v); break; }
      case 'u': { unsigned v = 0; ReadSerialize(reader, &v); d.numbers.push_back(v); break; }
      case 'l': { long v = 0; ReadSerialize(reader, &v); d.numbers.push_back(v); break; }
      case 'k': { unsigned long v = 0; ReadSerialize(reader, &v); d.numbers.push_back(static_cast<int64_t>(v)); break; }
      case 'S': { SIZE v{}; ReadSerialize(reader, &v); d.numbers.push_back(v.cx); d.numbers.push_back(v.cy); break; }
      case 's': { const wchar_t* v = nullptr; ReadSerialize(reader, &v); d.strings.push_back(v ? v : L"(null)"); break; }
    }
  }
  d.complete = !reader->Failed() && reader->AtEnd();
  return d;
}

// Writes a decoded message back out with the table's types (the host's echo).
class CEcho : public CRenderMessage {
 public:
  explicit CEcho(const Decoded& d) : d_(d) {}
  void Write(CRenderWriter* writer) const override {
    WriteSerialize(writer, d_.id);
    size_t n = 0, s = 0;
    for (const char* f = FieldsOf(d_.id); f && *f; ++f) {
      switch (*f) {
        case 'i': WriteSerialize(writer, static_cast<int>(d_.numbers[n++])); break;
        case 'u': case 'k': WriteSerialize(writer, static_cast<unsigned>(d_.numbers[n++])); break;
        case 'l': WriteSerialize(writer, static_cast<long>(d_.numbers[n++])); break;
        case 'S': WriteSerialize(writer, SIZE{static_cast<LONG>(d_.numbers[n]), static_cast<LONG>(d_.numbers[n + 1])}); n += 2; break;
        case 's': WriteSerialize(writer, d_.strings[s++].c_str()); break;
      }
    }
  }

 private:
  const Decoded& d_;
};

}  // namespace flashtest
