// The tagged format: the reader on the format's own example and on the writer's output, every malformed input it
// must refuse without reading past its buffer, the upload frame head and the push attribute container.
#include <gtest/gtest.h>

#include <CantixCommon/Bce.h>

#include <string>
#include <vector>

namespace {

// Takes ints so that hex values and character literals can share one list; going through uint8_t
// keeps the bit pattern of values above 0x7F.
std::string Bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list)
    out.push_back(char(uint8_t(b)));
  return out;
}

TEST(BceReaderTest, ReadsTheFormatsExampleAndTheWritersOutput) {
  // A list holding one structure with the map {"a": "b"}.
  std::string example = Bytes({0x09, 0x00, 0x01, 0x0A, 0x08, 0x00, 0x01, 0x06, 0x01, 0x61, 0x16, 0x01, 0x62, 0x0B});
  // A head byte holds the tag in its high four bits and the type in its low four. 09 opens a list
  // at tag 0 and 00 01 is its count, itself a tagged number. 0A opens the structure, 08 00 01 a
  // map with one entry, 06 01 61 is the key "a" at tag 0, 16 01 62 the value "b" at tag 1, and 0B
  // ends the structure.
  tarn::BceReader reader(example.data(), example.size());
  tarn::BceValue list = reader.ReadTagged(0);
  EXPECT_EQ(reader.left(), 0u);
  ASSERT_EQ(list.kind, tarn::BceValue::kList);
  ASSERT_EQ(list.items.size(), 1u);
  const tarn::BceValue& item = list.items[0];
  ASSERT_EQ(item.kind, tarn::BceValue::kStruct);
  ASSERT_EQ(item.members.count(0), 1u);
  const tarn::BceValue& map = item.members.at(0);
  ASSERT_EQ(map.entries.size(), 1u);
  EXPECT_EQ(map.entries[0].first.text, "a");
  EXPECT_EQ(map.entries[0].second.text, "b");

  // Every width of number and string, tags below and above 15, read back as written.
  std::string longText(300, 'x');
  tarn::BceBody body;
  // Tag 20, like 17 below, does not fit in the head's four tag bits and needs an extra tag byte.
  // The 300-character text is too long for a one-byte length, so it covers the four-byte form.
  body.Int(0, 0).Int(1, -128).Int(2, 300).Int(3, -70000).Int(20, 0x7FFFFFFF).Text(4, "").Text(5, longText);
  body.IntList(17, {90, -1, 0, 1000});
  // The writer picks the narrowest width: 0 is just its head 0C, -128 takes one byte (10 80) and
  // 300 takes two, high byte first (21 01 2C, as 0x012C is 300).
  EXPECT_EQ(body.bytes().substr(0, 6), Bytes({0x0C, 0x10, 0x80, 0x21, 0x01, 0x2C}));
  auto fields = tarn::ReadFields(body.bytes().data(), body.bytes().size());
  EXPECT_EQ(fields.at(0).number, 0);
  EXPECT_EQ(fields.at(1).number, -128);
  EXPECT_EQ(fields.at(2).number, 300);
  EXPECT_EQ(fields.at(3).number, -70000);
  EXPECT_EQ(fields.at(20).number, 0x7FFFFFFF);
  EXPECT_EQ(fields.at(4).kind, tarn::BceValue::kString);
  EXPECT_EQ(fields.at(5).text, longText);
  ASSERT_EQ(fields.at(17).items.size(), 4u);
  EXPECT_EQ(fields.at(17).items[1].number, -1);
  EXPECT_EQ(fields.at(17).items[3].number, 1000);
}

TEST(BceReaderTest, RefusesMalformedInputWithTheFormatsCodes) {
  struct Case {
    const char* what;
    std::string bytes;
    int code;
  };
  // Forty structure starts and nothing else. The nesting limit has to trip before the bytes run
  // out, otherwise the code would be -100 and not -104.
  std::string deep;
  for (int i = 0; i < 40; ++i)
    deep += Bytes({0x0A});
  // -100 means the data ended inside an item, -104 that what was read is not acceptable. A
  // one-byte string length past the end gives -100, but a four-byte one gives -104. The string
  // over the limit declares 0x06400001 bytes, one more than 100 MiB; the count byte FF reads as
  // -1; and 26 puts the map value at tag 2 where 16, tag 1, belongs.
  const Case cases[] = {
      {"number cut short", Bytes({0x02, 0x00, 0x01}), -100},
      {"string longer than the data", Bytes({0x06, 0x05, 'a', 'b'}), -100},
      {"four-byte length past the data", Bytes({0x07, 0x7F, 0xFF, 0xFF, 0xFF, 'a'}), -104},
      {"string over the format's limit", Bytes({0x07, 0x06, 0x40, 0x00, 0x01}), -104},
      {"list count larger than what is left", Bytes({0x09, 0x02, 0x7F, 0xFF, 0xFF, 0xFF}), -104},
      {"negative count", Bytes({0x09, 0x00, 0xFF}), -104},
      {"count of another type", Bytes({0x09, 0x06, 0x01, 'a'}), -104},
      {"map value under the wrong tag", Bytes({0x08, 0x00, 0x01, 0x06, 0x01, 'a', 0x26, 0x01, 'b'}), -104},
      {"unknown type", Bytes({0x03}), -104},
      {"structure end at the top", Bytes({0x0B}), -104},
      {"structure never ended", Bytes({0x0A, 0x0C}), -100},
      {"nesting too deep", deep, -104},
      {"extended tag byte missing", Bytes({0xF2}), -100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      tarn::ReadFields(c.bytes.data(), c.bytes.size());
      // Reached only when ReadFields returns without throwing.
      ADD_FAILURE() << "accepted";
    } catch (const tarn::BceException& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
    }
  }
}

TEST(BceFrameTest, HeadRoundTripsAndRefusesBadHeads) {
  std::string frame = tarn::MakeFrame(4, 0x01020304, "body");
  ASSERT_EQ(frame.size(), tarn::kFrameHeadSize + 4);
  // The head is big-endian: four magic bytes, a four-byte body length (4), a two-byte command (4),
  // a two-byte version (1) and the four-byte sequence number.
  EXPECT_EQ(frame.substr(0, 16), Bytes({'V', 'C', 'U', 'P', 0, 0, 0, 4, 0, 4, 0, 1, 1, 2, 3, 4}));
  tarn::FrameHead head;
  ASSERT_TRUE(tarn::ParseFrameHead(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), 100, &head));
  EXPECT_EQ(head.length, 4u);
  EXPECT_EQ(head.command, 4);
  EXPECT_EQ(head.seq, 0x01020304u);

  struct Bad {
    const char* what;
    std::string bytes;
  };
  // The first three are full heads with a single bad field, so nothing else can cause the refusal.
  // The length of 101 is one above the limit of 100 passed below.
  const Bad bad[] = {
      {"wrong magic", Bytes({'X', 'C', 'U', 'P', 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1})},
      {"wrong version", Bytes({'V', 'C', 'U', 'P', 0, 0, 0, 0, 0, 1, 0, 2, 0, 0, 0, 1})},
      {"body over the limit", Bytes({'V', 'C', 'U', 'P', 0, 0, 0, 101, 0, 1, 0, 1, 0, 0, 0, 1})},
      {"short head", Bytes({'V', 'C', 'U', 'P', 0, 0})},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    EXPECT_FALSE(tarn::ParseFrameHead(reinterpret_cast<const uint8_t*>(b.bytes.data()), b.bytes.size(), 100, &head));
  }
}

// A push container: map at tag 0 of name -> value.
std::string Container(const std::vector<std::pair<std::string, std::string>>& texts, const char* intName, int value) {
  std::string out(200 + texts.size() * 300, '\0');
  // The writer fills out's own memory, so out must keep its size until writing ends; it is then
  // cut to the bytes used. The 300 bytes per entry must hold key, value and heads, so longer texts
  // need a larger estimate.
  tarn::BceWriter w(out.data(), out.size());
  w.WriteHead(0, tarn::kBceMap);
  // The extra one is the number written after the texts.
  w.WriteInt(int32_t(texts.size() + 1), 0);
  for (auto& [k, v] : texts) {
    w.WriteString(k, 0);
    w.WriteString(v, 1);
  }
  w.WriteString(intName, 0);
  w.WriteInt(value, 1);
  out.resize(w.position());
  return out;
}

TEST(UniAttributeTest, GetsNumbersAndTextsAndNamesWhatIsMissingOrMistyped) {
  std::string data = Container({{"msg", "hello"}, {"type", "16"}}, "ret", 1);
  tarn::UniAttribute attr;
  ASSERT_TRUE(attr.Decode(data.data(), data.size()));
  EXPECT_EQ(attr.GetInt32("ret"), 1);
  // GetInt32 answers 0 for a text and for an absent key alike, so a caller cannot tell either from
  // a stored 0. GetString throws in both cases and names the key.
  EXPECT_EQ(attr.GetInt32("msg"), 0);
  EXPECT_EQ(attr.GetInt32("absent"), 0);
  EXPECT_EQ(attr.GetString("msg"), "hello");
  try {
    attr.GetString("date");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "UniAttribute not found key:date,type:string");
  }
  try {
    attr.GetString("ret");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "UniAttribute type match fail,key:ret,type:string,may be:int32");
  }
  // Cuts into the value of "ret", the last entry. The 0 read afterwards, where the same object
  // gave 1 before, shows that a failed Decode leaves no earlier attributes behind.
  std::string cut = data.substr(0, data.size() - 1);
  EXPECT_FALSE(attr.Decode(cut.data(), cut.size()));
  EXPECT_EQ(attr.GetInt32("ret"), 0);
}

}  // namespace
