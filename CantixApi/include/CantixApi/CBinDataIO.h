#pragma once
// The payload of one bridge message: the block of a WM_COPYDATA to the bridge window, whose dwData repeats the
// kind. Little-endian: u32 version (1), u32 kind, i32 identifier, u32 count of UTF-16 units, then the units.
// Blocks come from pages and from other processes: Read refuses every block that is not exactly that, and
// texts of more than kMaxUnits units, which Write does not make either. A value object; no shared state.
#include <win/types.h>

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// The bridge window of the running client, as class and title.
inline constexpr wchar_t kCantixBridgeWindowName[] = L"Cantix_COM_WND_B2DA2B76_8235_4739_8298_89D994522892";
// How long a sender waits for the bridge window's answer.
inline constexpr unsigned kCantixBridgeSendTimeoutMs = 10000;

class CBinDataIO {
 public:
  enum Kind : uint32_t {
    kCmdLine = 1,  // a second start's command line
    kXmlCmd = 2,   // a page command with the identifier of its browser
  };
  static constexpr uint32_t kVersion = 1;
  static constexpr size_t kHeaderSize = 16;
  static constexpr uint32_t kMaxUnits = 1u << 20;

  CBinDataIO() = default;
  CBinDataIO(Kind kind, int32_t identifier, std::wstring text);

  // The block; false (out untouched) when the text is longer than kMaxUnits units or memory runs out.
  bool Write(std::vector<BYTE>& out) const;
  // Takes a received block; false (this untouched) for a malformed one: a kind other than 1 or 2, dwData other
  // than the kind, another version, a size other than the header plus the units, too many units.
  bool Read(ULONG_PTR dwData, const void* data, size_t size);

  Kind GetKind() const { return m_kind; }
  int32_t GetIdentifier() const { return m_identifier; }
  const std::wstring& GetText() const { return m_text; }

 private:
  Kind m_kind = kXmlCmd;
  int32_t m_identifier = 0;
  std::wstring m_text;
};
