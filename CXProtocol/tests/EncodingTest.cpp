#include <CXProtocol/CProtocolBehaviorReport.h>
#include <CXProtocol/CProtocolCgiBase.h>
#include <gtest/gtest.h>

#include <CantixCommon/Base64.h>
#include <CantixCommon/UrlEncoding.h>

#include <vector>

#include "BceTestDecoder.h"

namespace {

std::string Encode(const std::list<ReportMap>& items, int* result = nullptr) {
  std::vector<char> buffer(CProtocolCgiBase::kPayloadCapacity);
  uint32_t length = CProtocolCgiBase::kPayloadCapacity;
  int r = CProtocolCgiBase::EncodeReportList(items, buffer.data(), length);
  if (result)
    *result = r;
  return r == 0 ? std::string(buffer.data(), length) : std::string();
}

std::string Hex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes)
    out += win::FormatA("%02X ", c);
  return out;
}

TEST(BceEncoding, GoldenVectorOfOneItem) {
  std::string payload = Encode({{{"a", "b"}}});
  EXPECT_EQ(Hex(payload), "09 00 01 0A 08 00 01 06 01 61 16 01 62 0B ");
  std::vector<char> text(Base64encode_len(static_cast<int>(payload.size())));
  Base64encode(text.data(), payload.data(), static_cast<int>(payload.size()));
  EXPECT_STREQ(text.data(), "CQABCggAAQYBYRYBYgs=");
  CStringW url = L"CQABCggAAQYBYRYBYgs=";
  melodex::URLEncode(url);
  EXPECT_EQ(std::wstring(url.GetString()), L"CQABCggAAQYBYRYBYgs%3D");
}

TEST(BceEncoding, CountsTakeTheShortestForm) {
  struct Case {
    int entries;
    std::string countBytes;
  };
  const Case cases[] = {{0, "0C "}, {1, "00 01 "}, {127, "00 7F "}, {128, "01 00 80 "}};
  for (const Case& c : cases) {
    ReportMap item;
    for (int i = 0; i < c.entries; ++i)
      item[win::FormatA("k%03d", i)] = "";
    std::string payload = Encode({item});
    // List head, item count 1, structure begin, map head, then the entry count.
    ASSERT_GE(payload.size(), 5u);
    EXPECT_EQ(Hex(payload.substr(5, c.countBytes.size() / 3)), c.countBytes) << c.entries;
  }
  EXPECT_EQ(Hex(Encode({ReportMap()})), "09 00 01 0A 08 0C 0B ");
  EXPECT_EQ(Hex(Encode({})), "09 0C ");
}

TEST(BceEncoding, StringLengthEdges) {
  struct Case {
    size_t length;
    std::string head;
  };
  const Case cases[] = {{0, "16 00 "}, {255, "16 FF "}, {256, "17 00 00 01 00 "}, {1000, "17 00 00 03 E8 "}};
  for (const Case& c : cases) {
    std::string payload = Encode({{{"k", std::string(c.length, 'v')}}});
    // 09 00 01 0A 08 00 01, then the key "06 01 6B", then the value's head.
    std::string head = payload.substr(10, c.head.size() / 3);
    EXPECT_EQ(Hex(head), c.head) << c.length;
    EXPECT_EQ(payload.size(), 10 + head.size() + c.length + 1) << c.length;
  }
}

TEST(BceEncoding, KeysGoInByteOrderAndScriptsAsUtf8) {
  ReportMap item{{"data2", "x"}, {"data10", "y"}, {"data1", "7"}, {"platform", "21"}, {"app_version", "v"},
                 {"\xe4\xb8\xad", "\xe6\x96\x87"}};
  std::string payload = Encode({item});
  std::vector<bcetest::Item> back;
  ASSERT_TRUE(bcetest::Reader(payload.data(), payload.size()).Decode(&back));
  ASSERT_EQ(back.size(), 1u);
  std::vector<std::string> keys;
  size_t at = 0;
  for (const char* key : {"app_version", "data1", "data10", "data2", "platform", "\xe4\xb8\xad"}) {
    size_t found = payload.find(std::string(key), at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
  EXPECT_EQ(back[0].at("\xe4\xb8\xad"), "\xe6\x96\x87");
}

TEST(BceEncoding, FailuresLeaveTheLengthAlone) {
  std::vector<char> buffer(64);
  uint32_t length = 64;
  EXPECT_EQ(CProtocolCgiBase::EncodeReportList({{{"k", std::string(100, 'v')}}}, buffer.data(), length), -100);
  EXPECT_EQ(length, 64u);
  // Exactly full is still fine: the one-item golden vector is 14 bytes.
  length = 14;
  EXPECT_EQ(CProtocolCgiBase::EncodeReportList({{{"a", "b"}}}, buffer.data(), length), 0);
  EXPECT_EQ(length, 14u);
  length = 13;
  EXPECT_EQ(CProtocolCgiBase::EncodeReportList({{{"a", "b"}}}, buffer.data(), length), -100);
  // Longer than 100 MiB: refused before anything of it is written.
  std::vector<char> big(1 << 20);
  length = static_cast<uint32_t>(big.size());
  std::string huge(100u * 1024u * 1024u + 1u, 'x');
  EXPECT_EQ(CProtocolCgiBase::EncodeReportList({{{"k", huge}}}, big.data(), length), -104);
  EXPECT_EQ(length, big.size());
}

TEST(BceEncoding, CommonFieldsOfTheBehaviourReportSortAsTheServiceExpects) {
  ReportItem common = CProtocolBehaviorReport::BuildCommonFields();
  ASSERT_EQ(common.size(), 5u);
  std::vector<std::wstring> keys;
  for (auto& [k, v] : common)
    keys.push_back(k.GetString());
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"platform", L"os_version", L"app_version", L"device_info", L"qua"}));
  auto it = common.begin();
  EXPECT_EQ(std::wstring(it->second.GetString()), L"21");
  ++it;
  ++it;
  ++it;
  // device_info: 32 upper-case hexadecimal digits, the same for the whole process.
  std::wstring guid = it->second.GetString();
  EXPECT_EQ(guid.size(), 32u);
  EXPECT_EQ(guid.find_first_not_of(L"0123456789ABCDEF"), std::wstring::npos);
  EXPECT_EQ(std::wstring(std::next(CProtocolBehaviorReport::BuildCommonFields().begin(), 3)->second.GetString()),
            guid);
}

}  // namespace
