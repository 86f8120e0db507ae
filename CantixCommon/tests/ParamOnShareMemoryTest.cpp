/*
 * Parameters are pushed into a named shared memory block and read back three ways: through the
 * object, as raw DWORD fields, and through the static ReadBlock on plain bytes. The block starts
 * with its total size at offset 0, the next write offset at 4 and the parameter count at 8.
 * Fifteen 4-byte slots follow from offset 12, so string data begins at 12 + 15 * 4 = 72. A slot
 * holds the offset of its string, or 0 for a null parameter. Attach has to succeed before pushes
 * or reads do anything.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <CantixCommon/ParamOnShareMemory.h>
#include <testing/TestHome.h>
#include <win/process.h>
#include <win/sync.h>
#include <win/text.h>
#include <win/thread.h>

#include <string>
#include <vector>

namespace {

// Exposes the raw view for the layout checks.
class RawParams : public CParamOnShareMemory {
 public:
  // Offsets are in bytes, not DWORD indexes: slot n is Field(12 + 4 * n).
  DWORD Field(DWORD offset) const { return *GetMemoryPtr(offset); }
  void SetField(DWORD offset, DWORD v) { *GetMemoryPtr(offset) = v; }
};

TEST(CParamOnShareMemory, NewBlockIsInitialisedAndLaidOutAsDocumented) {
  RawParams p;
  ASSERT_TRUE(p.Attach(L"ParamLayout", 256));
  EXPECT_EQ(p.Field(0), 256u);
  EXPECT_EQ(p.Field(4), 72u);
  EXPECT_EQ(p.GetParamNum(), 0u);
  ASSERT_TRUE(p.PushParam("ab"));
  ASSERT_TRUE(p.PushNullParam());
  ASSERT_TRUE(p.PushParam(L"\u4e2d"));
  EXPECT_EQ(p.GetParamNum(), 3u);
  // Data runs 72 + 3 = 75 for "ab" and its zero byte, then 75 + 4 = 79 for two UTF-16 units. The
  // null between them uses up a slot but no data bytes.
  EXPECT_EQ(p.Field(12), 72u);  // "ab\0"
  EXPECT_EQ(p.Field(16), 0u);   // null
  EXPECT_EQ(p.Field(20), 75u);  // one UTF-16 unit + terminator
  EXPECT_EQ(p.Field(4), 79u);
  CStringA a;
  CStringW w;
  ASSERT_TRUE(p.GetParamA(0, a));
  EXPECT_EQ(a, "ab");
  EXPECT_FALSE(p.GetParamA(1, a));  // null parameter
  ASSERT_TRUE(p.GetParamW(2, w));
  EXPECT_EQ(w, L"\u4e2d");
  ASSERT_TRUE(p.ClearParams());
  EXPECT_EQ(p.GetParamNum(), 0u);
  EXPECT_EQ(p.Field(4), 72u);
}

// 72 bytes is the header alone. A null needs just a free slot, while even an empty string needs
// room for its terminator.
TEST(CParamOnShareMemory, HeaderOnlyBlockTakesFifteenNullsButNoString) {
  CParamOnShareMemory p;
  ASSERT_TRUE(p.Attach(L"ParamTiny", 72));
  EXPECT_FALSE(p.PushParam(""));
  EXPECT_FALSE(p.PushParam(L""));
  for (int i = 0; i < 15; ++i)
    EXPECT_TRUE(p.PushNullParam()) << i;
  EXPECT_FALSE(p.PushNullParam());
  EXPECT_EQ(p.GetParamNum(), 15u);
}

TEST(CParamOnShareMemory, SixteenthPushIsRefusedAndTheFirstFifteenStayReadable) {
  CParamOnShareMemory p;
  ASSERT_TRUE(p.Attach(L"ParamFull", 4096));
  for (int i = 0; i < 15; ++i)
    ASSERT_TRUE(p.PushParam(std::to_string(i).c_str()));
  // Slots are what runs out here, not space: "0" to "14" take 35 bytes with terminators, which
  // leaves most of the 4096 unused.
  EXPECT_FALSE(p.PushParam("x"));
  EXPECT_FALSE(p.PushParam(L"x"));
  EXPECT_FALSE(p.PushNullParam());
  for (DWORD i = 0; i < 15; ++i) {
    CStringA v;
    ASSERT_TRUE(p.GetParamA(i, v));
    EXPECT_EQ(std::string(v.GetString()), std::to_string(i));
  }
}

TEST(CParamOnShareMemory, ExactFitIsAcceptedOneMoreByteIsNot) {
  CParamOnShareMemory p;
  // 76 - 72 leaves four data bytes.
  ASSERT_TRUE(p.Attach(L"ParamFit", 76));
  EXPECT_FALSE(p.PushParam("abcd"));  // 5 bytes
  EXPECT_TRUE(p.PushParam("abc"));    // 4 bytes: exactly to the end
  EXPECT_FALSE(p.PushParam(""));
}

TEST(CParamOnShareMemory, EmptyStringsTakeTheirTerminatorOnly) {
  RawParams p;
  ASSERT_TRUE(p.Attach(L"ParamEmpty", 128));
  ASSERT_TRUE(p.PushParam(""));
  EXPECT_EQ(p.Field(4), 73u);
  // The wide terminator adds two bytes, 73 + 2 = 75. It starts at the odd offset 73, so wide
  // strings are not aligned and a reader cannot assume that they are.
  ASSERT_TRUE(p.PushParam(L""));
  EXPECT_EQ(p.Field(4), 75u);
  // The cast picks the char overload, since a bare nullptr would fit the wchar_t one too. This is
  // the third push, so its slot is at 12 + 2 * 4 = 20.
  ASSERT_TRUE(p.PushParam(static_cast<const char*>(nullptr)));  // a null pointer pushes a null parameter
  EXPECT_EQ(p.Field(20), 0u);
}

TEST(CParamOnShareMemory, SecondAttachMapsTheCreatorsSize) {
  RawParams creator;
  ASSERT_TRUE(creator.Attach(L"ParamShared", 200));
  ASSERT_TRUE(creator.PushParam("hello"));
  RawParams other;
  // The size asked for counts only when the block is created; opening an existing one keeps its
  // 200 bytes. The creator must stay in scope, because its string is read through the second
  // object.
  ASSERT_TRUE(other.Attach(L"ParamShared", 100000));
  EXPECT_EQ(other.Field(0), 200u);
  EXPECT_EQ(other.GetParamNum(), 1u);
  CStringA v;
  ASSERT_TRUE(other.GetParamA(0, v));
  EXPECT_EQ(v, "hello");
}

TEST(CParamOnShareMemory, DetachedObjectRefusesEverything) {
  CParamOnShareMemory p;
  EXPECT_EQ(p.GetParamNum(), 0u);
  EXPECT_FALSE(p.PushNullParam());
  EXPECT_FALSE(p.PushParam("a"));
  EXPECT_FALSE(p.ClearParams());
  CParamOnShareMemory::ParamView view;
  EXPECT_FALSE(p.GetParam(0, view));
  EXPECT_FALSE(p.Attach(L"ParamTooSmall", 16));  // cannot hold the header
}

TEST(CParamOnShareMemory, CorruptFieldsWrittenByAnotherProcessAreCaught) {
  RawParams p;
  ASSERT_TRUE(p.Attach(L"ParamCorrupt", 128));
  ASSERT_TRUE(p.PushParam("abc"));
  CParamOnShareMemory::ParamView view;
  p.SetField(12, 5000);  // slot beyond the block
  EXPECT_FALSE(p.GetParam(0, view));
  p.SetField(12, 72);
  p.SetField(8, 99);  // count out of range
  // A count above 15 reads as zero parameters, yet a push is refused as well, so a damaged block
  // is not mistaken for an empty one.
  EXPECT_EQ(p.GetParamNum(), 0u);
  EXPECT_FALSE(p.PushNullParam());
  p.SetField(8, 1);
  p.SetField(4, 100000);  // write position beyond the block: no room
  EXPECT_FALSE(p.PushParam("x"));
  p.SetField(4, 75);
  p.SetField(0, 1u << 30);  // a claimed total beyond what is mapped does not widen the bound
  // With the inflated total the read fails, while pushes go on against the 128 bytes really
  // mapped.
  EXPECT_FALSE(p.GetParam(0, view));
  EXPECT_FALSE(p.PushParam(std::string(53, 'x').c_str()));  // 54 bytes: 75 + 54 > 128
  EXPECT_TRUE(p.PushParam(std::string(52, 'x').c_str()));   // 53 bytes: exactly to the mapped end
  EXPECT_EQ(p.GetParamNum(), 2u);
}

TEST(CParamOnShareMemory, ReadBlockChecksEveryOffset) {
  std::vector<BYTE> block(100, 0);
  auto put = [&](DWORD off, DWORD v) { memcpy(block.data() + off, &v, 4); };
  std::vector<CParamOnShareMemory::ParamView> params;
  put(0, 100);
  put(4, 80);
  put(8, 2);
  put(12, 72);
  put(16, 76);
  ASSERT_TRUE(CParamOnShareMemory::ReadBlock(block.data(), block.size(), params));
  ASSERT_EQ(params.size(), 2u);
  // No lengths are stored. The first comes from the next slot, 76 - 72 = 4, and the last from the
  // write offset, 80 - 76 = 4.
  EXPECT_EQ(params[0].bytes, 4u);
  EXPECT_EQ(params[1].bytes, 4u);
  put(16, 70);  // inside the header
  EXPECT_FALSE(CParamOnShareMemory::ReadBlock(block.data(), block.size(), params));
  put(16, 76);
  put(0, 101);  // claims more than there is
  EXPECT_FALSE(CParamOnShareMemory::ReadBlock(block.data(), block.size(), params));
  // 40 bytes cannot even hold the 72-byte header.
  EXPECT_FALSE(CParamOnShareMemory::ReadBlock(block.data(), 40, params));
}

// The second process: started by the test below with the block's name in the environment.
TEST(CParamOnShareMemory, PeerReader) {
  const char* name = getenv("VOCORA_PARAM_PEER");
  if (name == nullptr)
    GTEST_SKIP() << "runs only as the peer of SeenFromASecondProcess";
  CParamOnShareMemory p;
  // 72 is the smallest size Attach takes, and the existing 1024-byte block keeps its own. Were the
  // name not found, a new block would hold no parameters, so the count of 15 also proves that this
  // is the parent's block.
  ASSERT_TRUE(p.Attach(win::Utf8ToWide(name).c_str(), 72));
  ASSERT_EQ(p.GetParamNum(), 15u);
  // The i % 3 pattern (wide, narrow, null) must stay the same as in SeenFromASecondProcess, which
  // writes it.
  for (DWORD i = 0; i < 15; ++i) {
    CStringW w;
    CStringA a;
    if (i % 3 == 0) {
      ASSERT_TRUE(p.GetParamW(i, w));
      EXPECT_EQ(w, CStringW(win::FormatW(L"\u6b4c%u", i).c_str()));
    } else if (i % 3 == 1) {
      ASSERT_TRUE(p.GetParamA(i, a));
      EXPECT_EQ(std::string(a.GetString()), "n" + std::to_string(i));
    } else {
      CParamOnShareMemory::ParamView view;
      ASSERT_TRUE(p.GetParam(i, view));
      EXPECT_EQ(view.data, nullptr);
    }
  }
}

TEST(CParamOnShareMemory, SeenFromASecondProcess) {
  CParamOnShareMemory p;
  ASSERT_TRUE(p.Attach(L"ParamPeer", 1024));
  for (DWORD i = 0; i < 15; ++i) {
    if (i % 3 == 0)
      ASSERT_TRUE(p.PushParam(win::FormatW(L"\u6b4c%u", i).c_str()));
    else if (i % 3 == 1)
      ASSERT_TRUE(p.PushParam(("n" + std::to_string(i)).c_str()));
    else
      ASSERT_TRUE(p.PushNullParam());
  }
  // Set before the child starts, because it inherits the environment, and removed afterwards so
  // that PeerReader skips again in this process. The object p stays attached during the run to
  // keep the block alive.
  setenv("VOCORA_PARAM_PEER", "ParamPeer", 1);
  const int code = vocora::testing::RunOwnCase("CParamOnShareMemory.PeerReader");
  unsetenv("VOCORA_PARAM_PEER");
  EXPECT_EQ(code, 0);
}

}  // namespace
