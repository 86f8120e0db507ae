/*
 * Checks how CZLCommandLineInfo turns a run of ParseParam calls into a shell command number, file
 * and printer names and splash flags, and how CZLCommandQueue runs and frees its commands. Parse
 * feeds a list of arguments to a fresh object and marks the final one as last, the step that turns
 * a lone plain file into command 1. The queue test shares one log between its commands: an id is
 * written on execution and the negated id on destruction, so a single vector shows order and
 * ownership.
 */
#include <gtest/gtest.h>

#include <CantixCommon/CZLCommandLineInfo.h>
#include <CantixCommon/CZLCommandQueue.h>

#include <string>
#include <vector>

namespace {

struct Arg {
  const wchar_t* text;
  bool flag;
};

// With markLast false no call carries the last flag, so a test sees the command as the switches
// alone left it. An empty list makes no call at all.
CZLCommandLineInfo Parse(const std::vector<Arg>& args, bool markLast = true) {
  CZLCommandLineInfo info;
  for (size_t i = 0; i < args.size(); ++i)
    info.ParseParam(args[i].text, args[i].flag, markLast && i + 1 == args.size());
  return info;
}

TEST(CZLCommandLineInfo, StartsAsNewFileWithSplash) {
  CZLCommandLineInfo info;
  EXPECT_TRUE(info.m_bShowSplash);
  EXPECT_FALSE(info.m_bRunEmbedded);
  EXPECT_FALSE(info.m_bRunAutomated);
  EXPECT_EQ(info.m_nShellCommand, 0);
  EXPECT_TRUE(info.m_strFileName.IsEmpty());
}

TEST(CZLCommandLineInfo, SwitchesSelectShellCommands) {
  struct Case {
    const wchar_t* sw;
    int command;
  } cases[] = {
      {L"pt", 3},         {L"p", 2},           {L"Register", 5},   {L"REGSERVER", 5}, {L"regserver", 5},
      {L"Unregister", 6}, {L"UNREGSERVER", 6}, {L"dde", 4},        {L"PT", 0},        {L"P", 0},
      {L"DDE", 0},        {L"unknown", 0},
  };
  // Letter case matters for pt, p and dde (PT gives 0) but not for the register switches
  // (REGSERVER and regserver both give 5).
  for (const Case& c : cases) {
    CZLCommandLineInfo info = Parse({{c.sw, true}}, false);
    EXPECT_EQ(info.m_nShellCommand, c.command) << c.sw;
  }
}

TEST(CZLCommandLineInfo, PrintToFillsPrinterDriverPortAndDropsTheRest) {
  // Plain arguments fill the slots in the order file, printer, driver, port. The fifth has no
  // slot, and although it is the last argument the command stays 3 rather than becoming 1.
  CZLCommandLineInfo info =
      Parse({{L"pt", true}, {L"song.mp3", false}, {L"printer", false}, {L"driver", false}, {L"port", false},
             {L"fifth", false}});
  EXPECT_EQ(info.m_nShellCommand, 3);
  EXPECT_EQ(info.m_strFileName, L"song.mp3");
  EXPECT_EQ(info.m_strPrinterName, L"printer");
  EXPECT_EQ(info.m_strDriverName, L"driver");
  EXPECT_EQ(info.m_strPortName, L"port");
}

TEST(CZLCommandLineInfo, EmptyPlainArgumentLeavesItsSlotFree) {
  // The empty string neither fills nor skips the printer slot, so the next argument lands there
  // and the driver stays empty.
  CZLCommandLineInfo info = Parse({{L"pt", true}, {L"f", false}, {L"", false}, {L"printer", false}});
  EXPECT_EQ(info.m_strPrinterName, L"printer");
  EXPECT_TRUE(info.m_strDriverName.IsEmpty());
}

TEST(CZLCommandLineInfo, PlainArgumentsAfterTheFileAreIgnoredWithoutPrintTo) {
  CZLCommandLineInfo info = Parse({{L"a.mp3", false}, {L"b", false}});
  EXPECT_EQ(info.m_strFileName, L"a.mp3");
  EXPECT_TRUE(info.m_strPrinterName.IsEmpty());
}

TEST(CZLCommandLineInfo, SinglePlainLastArgumentOpensTheFile) {
  CZLCommandLineInfo info = Parse({{L"a.mp3", false}});
  EXPECT_EQ(info.m_nShellCommand, 1);
  EXPECT_TRUE(info.m_bShowSplash);
}

TEST(CZLCommandLineInfo, NoLastArgumentKeepsTheCommandAsParsed) {
  CZLCommandLineInfo info = Parse({{L"a.mp3", false}}, false);
  EXPECT_EQ(info.m_nShellCommand, 0);
}

TEST(CZLCommandLineInfo, EmbeddingTurnsTheSplashOffEvenAfterTheLastStep) {
  // The plain x is the last argument and sets command 1, yet the splash stays off. In the second
  // case the switch itself is the last argument.
  CZLCommandLineInfo info = Parse({{L"Embedding", true}, {L"x", false}});
  EXPECT_TRUE(info.m_bRunEmbedded);
  EXPECT_FALSE(info.m_bShowSplash);
  EXPECT_EQ(info.m_nShellCommand, 1);
  CZLCommandLineInfo automated = Parse({{L"automation", true}});
  EXPECT_TRUE(automated.m_bRunAutomated);
  EXPECT_FALSE(automated.m_bShowSplash);
}

TEST(CZLCommandLineInfo, NarrowArgumentsAreReadAsCodePage936) {
  CZLCommandLineInfo info;
  info.ParseParam("pt", TRUE, FALSE);
  // The byte pairs D6D0 and CEC4 must come out as U+4E2D and U+6587.
  info.ParseParam("\xD6\xD0\xCE\xC4.mp3", FALSE, TRUE);  // "中文.mp3" in GBK
  EXPECT_EQ(info.m_nShellCommand, 3);
  EXPECT_EQ(info.m_strFileName, L"\u4e2d\u6587.mp3");
}

// A subclass sees every argument after the base has recorded it.
class ClientCommandLine : public CZLCommandLineInfo {
 public:
  void ParseParam(const wchar_t* param, BOOL bFlag, BOOL bLast) override {
    CZLCommandLineInfo::ParseParam(param, bFlag, bLast);
    if (bFlag && std::wstring(param) == L"minimized")
      minimized = true;
  }
  bool minimized = false;
};

TEST(CZLCommandLineInfo, SubclassReadsItsOwnSwitchesThroughTheVirtualCall) {
  ClientCommandLine client;
  // Calling through the base reference makes the test depend on virtual dispatch: without it
  // minimized would stay false.
  CZLCommandLineInfo& base = client;
  base.ParseParam(L"minimized", TRUE, FALSE);
  base.ParseParam(L"a.mp3", FALSE, TRUE);
  EXPECT_TRUE(client.minimized);
  EXPECT_EQ(client.m_nShellCommand, 1);
}

struct CountingCommand : CZLCommand {
  CountingCommand(std::vector<int>& log, int id) : log(log), id(id) {}
  ~CountingCommand() override { log.push_back(-id); }
  void Execute() override { log.push_back(id); }
  // Held by reference, so the vector has to outlive each command; the queue test declares it
  // outside the queue's scope for that reason.
  std::vector<int>& log;
  int id;
};

TEST(CZLCommandQueue, RunsInOrderThenDeletesEachCommandOnce) {
  std::vector<int> log;
  {
    CZLCommandQueue queue;
    queue.ExecuteQueue();  // empty: nothing happens
    for (int i = 1; i <= 3; ++i)
      queue.AddCommand(new CountingCommand(log, i));
    queue.AddCommand(nullptr);  // refused
    EXPECT_EQ(queue.GetCount(), 3u);
    queue.ExecuteQueue();
    EXPECT_EQ(queue.GetCount(), 0u);
    // All three commands run before the first is deleted; deleting each after its own run would
    // give 1, -1, 2, -2 instead.
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3, -1, -2, -3}));
    queue.AddCommand(new CountingCommand(log, 4));
  }
  // The destructor deletes what is still queued without running it.
  EXPECT_EQ(log.back(), -4);
  // Six entries from the first run plus -4. Had command 4 also run, there would be eight.
  EXPECT_EQ(log.size(), 7u);
}

}  // namespace
