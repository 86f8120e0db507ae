// The replies' bytes are what the JSON library's compact writer makes of them, whichever way they are built.
#include <gtest/gtest.h>
#include <json/json.h>

#include "src/CNativeHost.h"

namespace {

// Json::Value keeps its keys sorted, so "param" is written before "type" although it is set later.
// The empty indentation selects the one-line form, and the line feed is added by hand.
std::string WriterBytes(const std::string& cmd, int type, int result, const std::string& message) {
  Json::Value reply(Json::objectValue);
  reply["type"] = type;
  reply["param"]["cmd"] = cmd + "_result";
  reply["param"]["param"]["result"] = result;
  reply["param"]["param"]["message"] = message;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, reply) + "\n";
}

TEST(ReplyTest, MatchesTheCompactWriterByteForByte) {
  // The last case covers escaping: a quote, a backslash, a line feed, the DEL character and a
  // three-byte UTF-8 character.
  struct Case {
    std::string cmd;
    int type, result;
    std::string message;
  } cases[] = {
      {"connect", 0, 0, "connect succ"},
      {"IsVocoraInstall", 1, 0, "1"},
      {"IsVocoraInstall", 1, 1, "IsVocoraInstall failed"},
      {"RunVocora", 1, 0, "RunVocora succ"},
      {"RunVocora", 1, 1, "RunVocora failed"},
      {"a\"quote", 1, 1, "back\\slash\nline \x7F \xE4\xBD\xA0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nmvocorabs::MakeReply(c.cmd, c.type, c.result, c.message), WriterBytes(c.cmd, c.type, c.result, c.message))
        << c.cmd << " " << c.message;
  // 89 bytes of JSON and the line feed.
  EXPECT_EQ(nmvocorabs::MakeReply("connect", 0, 0, "connect succ").size(), 90u);
}

}  // namespace
