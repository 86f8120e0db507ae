// The feedback window's page commands and what a submission does: the feedback request at the local stand-in of
// the service, message 10095 at a test owner window, and the log mail from the common worker at a real SMTP
// server (aiosmtpd behind TLS with the test's own CA), carrying the exported log zipped.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include <CantixCommon/BoostAsyncThread.h>
#include <CantixCommon/Compression.h>
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixCommon/SharedInstance.h>
#include <CantixCommon/CUtil.h>
#include <ZLNetwork/CMacFetcher.h>
#include <CantixHBWrapper/Browser/BrowserFrame.h>
#include <CantixHBWrapper/Browser/IECompProxy.h>
#include <CantixInterface_Common.h>
#include <HB/TestDriver.h>
#include <HBHost/CantixStartup.h>
#include <jrclient/FakeEngine.h>
#include <stdlib.h>

#include <win/file.h>
#include <win/text.h>

#include "LogCapture.h"
#include "ReportTestSupport.h"
#include "SongRoadSupport.h"
#include "report/CFeedbackWndWeb.h"
#include "report/CReportDataFromWeb.h"
#include "report/CReportLoginWeb.h"
#include "report/CSendMail.h"
#include "smtp/SmtpText.h"
#include "testing/TestHome.h"
#include "testing/peers/SmtpPeer.h"
#include "testing/peers/TestCertificates.h"

namespace {

using reporttest::Narrow;
using vocora::testing::peers::SmtpOptions;
using vocora::testing::peers::SmtpPeer;
using vocora::testing::peers::TestCa;
using vocora::testing::peers::TestCertificate;

// The page frame as the window uses it, recording what it was asked.
class RecordingFrame : public IFeedbackPageFrame {
 public:
  // The frame keeps just the pointer to the log, so the vector has to outlive whatever may still
  // call the frame. FrameLog below exists for that reason.
  explicit RecordingFrame(int identifier, std::vector<std::string>* log) : identifier_(identifier), log_(log) {}
  bool AttachToElementByName(IHBWin*, const wchar_t* name) override {
    log_->push_back("attach " + Narrow(std::wstring(name)));
    return true;
  }
  void OpenUrl(const wchar_t* url, IHBWin*, int) override { log_->push_back("open " + Narrow(std::wstring(url))); }
  void ShowWindow(int command) override { log_->push_back("show " + std::to_string(command)); }
  // The number given to the constructor is the one that matches. A frame made for 7 answers false
  // for 8 and for -1.
  bool IsIdentifierEqual(int identifier) const override { return identifier == identifier_; }
  void Destroy() override { log_->push_back("destroy"); }
  // The entry holds the address and the cookie's name but not its value, so a compared log does
  // not depend on what the cookie carries.
  void SetCookie(const wchar_t* url, const wchar_t* name, const wchar_t* value) override {
    log_->push_back("cookie " + Narrow(std::wstring(url)) + " " + Narrow(std::wstring(name)));
  }

 private:
  int identifier_;
  std::vector<std::string>* log_;
};

// The record of the frame outlives the window, whose destructor still talks to the frame.
struct FrameLog {
  std::vector<std::string> frame;
};

// The window with a frame on page 7 (the engine window itself comes with the layout of the embedded browser).
class FeedbackUnderTest : public FrameLog, public CFeedbackWndWeb {
 public:
  // FrameLog is the first base, so its vector is built before CFeedbackWndWeb and destroyed after
  // it. As a member of this class the vector would be gone before the window's destructor runs,
  // and the frame would then write to a dead object. Keep the order of the bases.
  FeedbackUnderTest() { m_pBrowserFrame = new RecordingFrame(7, &frame); }
};

// Widens the page's text from the ANSI code page and calls the handler directly, with no browser
// in between. The tests read a result of 1 as accepted and 0 as refused. The command lives on this
// function's stack, so it is valid for the length of the call.
int Command(CFeedbackWndWeb& wnd, int identifier, const std::string& json) {
  HBHostXmlCmd command{identifier, CString(win::MultiByteToWide(json, CP_ACP).c_str())};
  return wnd.DealWebFakeAsyncJsonInfo(&command);
}

// Builds the JSON by joining strings, without escaping. The data argument is pasted in as it is
// and has to be a JSON value itself, while the other three land between quotes.
// Page("FeedbackCancel") gives
// {"cmd":{"value":"1074","version":1,"subcmd":{"value":"FeedbackCancel","callback":"cb","data":{}}}}.
std::string Page(const std::string& sub, const std::string& data = "{}", const std::string& group = "1074",
                 const std::string& callback = "cb") {
  return R"({"cmd":{"value":")" + group + R"(","version":1,"subcmd":{"value":")" + sub + R"(","callback":")" +
         callback + R"(","data":)" + data + "}}}";
}

TEST(FeedbackWnd, PageCommandsOfItsOwnPage) {
  LogCapture log;
  FeedbackUnderTest wnd;
  EXPECT_EQ(Command(wnd, 7, Page("SetWindowSize", R"({"width":400,"height":300})")), 1);
  EXPECT_EQ(wnd.IsPageShown(), 1);
  // 5 is SW_SHOW. The vector is compared as a whole, so an extra call to the frame, such as an
  // open or a second show, would fail here too.
  EXPECT_EQ(wnd.frame, std::vector<std::string>{"show 5"});
  // This text is expected although the command returned 1, so it does not mark a refused command.
  EXPECT_TRUE(log.Has(L"DealWebFakeAsyncJsonInfo error"));

  // The first three rows are well-formed commands with a wrong page, group or sub-command. The
  // fourth breaks off in the middle of the JSON. The last has the right page, group and
  // sub-command, but gives the width as text and no height.
  const struct {
    int identifier;
    std::string text;
  } refused[] = {
      {8, Page("FeedbackCancel")},                  // another page's command
      {7, Page("FeedbackCancel", "{}", "1075")},    // another group
      {7, Page("FeedbackClose")},                   // no such sub-command
      {7, "{\"cmd\":"},                             // not JSON
      {7, Page("SetWindowSize", R"({"width":"wide"})")},
  };
  for (const auto& r : refused)
    EXPECT_EQ(Command(wnd, r.identifier, r.text), 0) << r.text;
  // Kept out of the table because this identifier also has to leave its own line in the log.
  EXPECT_EQ(Command(wnd, -1, Page("FeedbackCancel")), 0);
  EXPECT_TRUE(log.HasPart(L"xmlCmd is wrong, nIdentifier = -1"));

  // Drops the lines of the refused commands, so the two expectations below can be met by the next
  // command alone.
  log.Clear();
  // The last argument empties the callback name. The cancel is still accepted with 1, and the
  // missing callback shows as an error line in the log.
  EXPECT_EQ(Command(wnd, 7, Page("FeedbackCancel", "{}", "1074", "")), 1);
  EXPECT_TRUE(log.Has(L"FeedbackCancel", melodex::kLogInfo));
  EXPECT_TRUE(log.Has(L"Web Doesnot give callback!", melodex::kLogError));
}

TEST(FeedbackWnd, PageAddressNamesTheUserOrThisMachine) {
  reporttest::ReportPeer::Get();
  reporttest::ReportPeer::SetLogin(L"m1");
  FeedbackUnderTest wnd;
  const std::string withUid = Narrow(wnd.GetFeedbackUrl());
  const std::string host = Narrow(vocora::service::GetServerSetting(vocora::service::kWebBase));
  // The expected address takes the host from the web base setting but is https whatever scheme the
  // setting has. The setting has to contain "://": without it npos + 3 would wrap to 2 and cut two
  // characters from the host. The uuid is the login's u10001, not the "m1" given to SetLogin.
  EXPECT_EQ(withUid, "https://" + host.substr(host.find("://") + 3) +
                         "/node/support?route=index&istivra=1&uuid=u10001&apptype=6&v=2.21.170");

  // An empty login replaces the one set above, which forces the address to name the machine
  // instead of a user.
  UserLoginInfo nobody;
  reporttest::StatusManager()->put_UserLoginInfo(nobody);
  // Two addresses are taken because the comparison between them tells the two cases apart: a MAC
  // address gives the same uuid twice, an id made on the spot gives two different ones.
  const std::string first = Narrow(wnd.GetFeedbackUrl());
  const std::string second = Narrow(wnd.GetFeedbackUrl());
  MACAddress mac;
  // The outcome depends on the machine that runs the test, so both cases are covered. An all-zero
  // address counts as having none.
  if (CMacFetcher::GetMAC(mac) && !mac.IsZero()) {
    EXPECT_NE(first.find("uuid=" + mac.ToString() + "&"), std::string::npos) << first;
    EXPECT_EQ(first, second);
  } else {
    EXPECT_NE(first, second) << "a new id for each address without a MAC address";
  }
  // The login is state shared through ReportPeer, so the default one is put back for the tests
  // that follow.
  reporttest::ReportPeer::SetLogin();
}

// The members depend on their order: the CA is created in dir, and the server certificate is
// issued by that CA. The certificate names localhost, which is the mail host PointMailAt sets, so
// the client's check of the host name can succeed.
struct MailAccount {
  std::string dir = vocora::testing::MakeTempDir("feedback-mail");
  TestCa ca{"ca", dir};
  TestCertificate server = ca.Issue("server", {"localhost"}, {"127.0.0.1"});
};

// Writes the mail settings into the shared ConfigInfo store, where they stay after the test, so a
// test that sends mail calls this with its own peer. The port is read from the peer here, and the
// callers start the peer first.
void PointMailAt(const SmtpPeer& peer, const std::string& caFile) {
  using namespace vocora::service;
  auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
  // This assertion leaves the helper but not the calling test. The failure is recorded, yet the
  // test goes on with the old settings.
  ASSERT_NE(store, nullptr);
  auto set = [&](const ServerSetting& setting, const std::string& value) {
    store->SetString(kServerDomain, setting.key, win::Utf8ToWide(value).c_str());
  };
  set(kMailHost, "localhost");
  set(kMailPort, std::to_string(peer.port()));
  set(kMailCaFile, caFile);
  set(kMailUser, peer.options().user);
  set(kMailPassword, peer.options().password);
  set(kMailSender, "mailer@vocora.test");
  set(kMailSupport, "support@vocora.test");
}

// The single entry of a zip archive given as bytes: its name and content.
std::pair<std::string, std::string> Unzip(const std::string& bytes) {
  // UnzOpenCommon takes a path, so the bytes go to a file first, in a temporary folder made for
  // this call.
  const std::string path = vocora::testing::MakeTempDir("unzip") + "/mail.zip";
  vocora::testing::peers::WriteFile(path, bytes);
  void* zip = melodex::UnzOpenCommon(path.c_str());
  EXPECT_NE(zip, nullptr);
  // The expectation above has recorded the failure. The empty pair lets the caller's comparisons
  // fail without any use of a null archive.
  if (!zip)
    return {};
  std::pair<std::string, std::string> entry;
  char name[512] = {};
  unz_file_info info{};
  EXPECT_EQ(melodex::UnzGoToFirstFileCommon(zip), UNZ_OK);
  EXPECT_EQ(melodex::UnzGetCurrentFileInfoCommon(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0), UNZ_OK);
  entry.first = name;
  EXPECT_EQ(melodex::UnzOpenCurrentFileCommon(zip), UNZ_OK);
  char buffer[4096];
  // The loop ends at 0, the end of the entry, and also at a negative result, which is a read
  // error. An error therefore shows up as content that is too short when the caller compares it.
  // Appending n bytes keeps zero bytes in the content.
  for (int n; (n = melodex::UnzReadCurrentFileCommon(zip, buffer, sizeof(buffer))) > 0;)
    entry.second.append(buffer, n);
  // Moving past the first entry has to hit the end of the list, which proves that the archive
  // holds one entry.
  EXPECT_EQ(melodex::UnzGoToNextFileCommon(zip), UNZ_END_OF_LIST_OF_FILE);
  melodex::UnzCloseCommon(zip);
  return entry;
}

// Gives the rest of the first line that starts with the prefix: a line "strZipPath = /tmp/a.zip"
// with the prefix "strZipPath = " gives "/tmp/a.zip". With no such line the result is empty, so
// callers check for that before they use it as a path.
std::string Captured(const std::vector<std::wstring>& lines, const std::wstring& prefix) {
  for (const std::wstring& line : lines)
    if (line.rfind(prefix, 0) == 0)
      return Narrow(line.substr(prefix.size()));
  return "";
}

TEST(FeedbackWnd, SubmitSendsTheFeedbackAsksForTheSdkLogAndMailsTheZippedLog) {
  reporttest::ReportPeer& report = reporttest::ReportPeer::Get();
  reporttest::ReportPeer::SetLogin(L"muid42");
  MailAccount account;
  SmtpOptions options;
  options.cert_path = account.server.cert_path;
  options.key_path = account.server.key_path;
  SmtpPeer smtp(options);
  ASSERT_TRUE(smtp.Start());
  PointMailAt(smtp, account.ca.cert_path());
  // Gives the log something to export. The check further down that the attachment is not empty
  // rests on there being content.
  melodex::WriteLog(melodex::kLogInfo, L"a line the support wants to read");

  LogCapture log;
  // Capturing starts before the submission and is read after the worker has finished. Reading it
  // earlier would miss part of the SMTP dialogue.
  testing::internal::CaptureStderr();
  songroad_test::MessageRecorder owner;
  // The peer is shared between tests. WaitFor looks at requests after this number, so feedback
  // sent by an earlier test is not counted.
  const int since = report.LastSeq();
  const std::wstring content = L"唱歌时声音断断续续，伴奏也有杂音，请帮忙看看是什么问题吧谢谢";
  // The text has to be longer than 20 characters: the request carries all 30 while the mail
  // carries the first 20, and a shorter text could not show the difference.
  ASSERT_EQ(content.size(), 30u);
  {
    // The block ends the window's life before anything is awaited, so the request, the message to
    // the owner and the mail have to get through without it.
    FeedbackUnderTest wnd;
    wnd.SetOwner(owner.hwnd());
    // The text is converted to the ANSI code page, as page commands are, and widened again on the
    // next line. It contains no quotes or backslashes, so it can be placed in the JSON without
    // escaping.
    const std::string json = Page("FeedbackSubmit", "{\"content\":\"" + win::WideToMultiByte(content, CP_ACP) + "\"}");
    HBHostXmlCmd command{7, CString(win::MultiByteToWide(json, CP_ACP).c_str())};
    EXPECT_EQ(wnd.DealWebFakeAsyncJsonInfo(&command), 1);
  }
  // The whole text goes to the feedback request, titled with the client's identity.
  const Json::Value feedback = report.WaitFor("/fcgi-bin/fcg_feedback", since, [](const Json::Value& r) {
    return r.size() >= 1;
  });
  ASSERT_EQ(feedback.size(), 1u);
  EXPECT_EQ(feedback[0]["form"]["content"].asString(), win::WideToUtf8(content));
  const std::string qua = win::WideToUtf8(CUtil::GetQua());
  EXPECT_EQ(feedback[0]["form"]["title"].asString(), qua.empty() ? "用户反馈" : qua);  // the request's default
  // The message is posted to the owner window, so this thread has to pump messages before the
  // recorder can count it.
  EXPECT_TRUE(songroad_test::PumpUntil([&] { return owner.Count(WM_UPLOAD_AVSDK_LOG) == 1; }));

  // The mail comes from the worker: a job posted after it runs once the mail job (send, zip removed) has ended.
  ASSERT_EQ(BoostAsyncThread::GetInstance()->PostTimeOut([] {}, 60000), 1);
  // Read after the empty job above has run. Without that wait the mail could still be on its way
  // and the list empty.
  const std::vector<std::string> mails = smtp.Messages();
  const std::string debugOutput = testing::internal::GetCapturedStderr();
  ASSERT_EQ(mails.size(), 1u) << smtp.Logs();
  Json::Value mail;
  // The peer hands over each mail as JSON text, already taken apart into headers and parts.
  std::istringstream(mails[0]) >> mail;
  EXPECT_TRUE(mail["crlf_only"].asBool());
  // The headers arrive as pairs of name and value. If a name came twice, the map would keep the
  // last value.
  std::map<std::string, std::string> headers;
  for (const Json::Value& pair : mail["headers"])
    headers[pair[0].asString()] = pair[1].asString();
  EXPECT_EQ(headers["From"], "VocoraWork001 <mailer@vocora.test>");
  EXPECT_EQ(headers["Reply-To"], "support@vocora.test");
  EXPECT_EQ(headers["To"], "<support@vocora.test>");
  EXPECT_EQ(headers["X-Mailer"], "VocoraMail");
  EXPECT_EQ(headers["X-Priority"], "3 (Normal)");
  // The text given to SetLogin comes before the underscore and the client's identity after it, in
  // code page 936.
  EXPECT_EQ(headers["Subject"], "muid42_" + win::WideToMultiByte(CUtil::GetQua(), 936));
  ASSERT_EQ(mail["parts"].size(), 2u);
  // The text is cut at 20 wide characters before it is converted. Cutting the converted bytes
  // instead could split a two-byte character.
  EXPECT_EQ(DecodeBase64Text(mail["parts"][0]["data"].asString()),
            win::WideToMultiByte(content.substr(0, 20), 936));
  const Json::Value& zip = mail["parts"][1];
  EXPECT_TRUE(std::regex_match(zip["filename"].asString(), std::regex("tempfile[0-9]{14}\\.zip")))
      << zip["filename"].asString();

  // The attachment unzips to the exported log; the zip is gone from the temporary folder.
  const std::vector<std::wstring> lines = log.Texts();
  // The test learns both paths from the log, so the wording of these two lines in CSendMail is
  // part of what it relies on. Changing the wording there makes the checks for empty paths below
  // fail.
  const std::string logFile = Captured(lines, L"CSendMail::SendLogMail(), strLogFile = ");
  const std::string zipPath = Captured(lines, L"CSendMail::SendLogMail(), strZipPath = ");
  ASSERT_FALSE(logFile.empty());
  ASSERT_FALSE(zipPath.empty());
  const auto [name, bytes] = Unzip(DecodeBase64Text(zip["data"].asString()));
  // The entry carries the file name without its folder: "/a/b/x.log" is expected as "x.log". A
  // path without a slash would also work, since npos + 1 wraps to 0 and keeps the whole text.
  EXPECT_EQ(name, logFile.substr(logFile.find_last_of('/') + 1));
  // Reads the exported log from disk after the mail has gone, so that file has to stay in place,
  // unlike the zip, and must not have changed since it was packed.
  EXPECT_EQ(bytes, songroad_test::ReadFile(logFile));
  EXPECT_FALSE(bytes.empty());
  EXPECT_EQ(GetFileAttributesW(win::Utf8ToWide(zipPath).c_str()), INVALID_FILE_ATTRIBUTES);

  // The account's password reaches neither a log line nor the debugger output, in the clear or in Base64.
  const std::string password = smtp.options().password;
  for (const std::wstring& line : lines)
    EXPECT_EQ(Narrow(line).find(password), std::string::npos) << Narrow(line);
  // AUTH LOGIN sends the password in Base64, so a dialogue written out word for word would reveal
  // it in that form even though the clear text is absent.
  for (const std::string& secret : {password, EncodeBase64Text(password)})
    EXPECT_EQ(debugOutput.find(secret), std::string::npos);
  // Guards the two searches above, which would also pass if nothing had been captured at all.
  EXPECT_NE(debugOutput.find("AUTH LOGIN"), std::string::npos) << "the dialogue is in the debugger output";
}

TEST(FeedbackWnd, AFailedLogMailEndsTheJobNotTheWorker) {
  reporttest::ReportPeer::Get();
  MailAccount account;
  SmtpOptions options;
  options.cert_path = account.server.cert_path;
  options.key_path = account.server.key_path;
  SmtpPeer smtp(options);
  ASSERT_TRUE(smtp.Start());
  // The peer and its certificate are in order. Just the CA file the client is told to use does not
  // exist, so the certificate cannot be verified.
  PointMailAt(smtp, account.dir + "/no-such-ca.crt");
  LogCapture log;
  // Called on the test's own thread and not through the worker, so the job is over when the call
  // returns and nothing has to be awaited.
  CSendMail::SendLogMail(L"t", L"c");
  EXPECT_TRUE(log.Has(L"CSendMail::SendLogMail(), the mail failed with 414", melodex::kLogError));
  const std::string zipPath = Captured(log.Texts(), L"CSendMail::SendLogMail(), strZipPath = ");
  ASSERT_FALSE(zipPath.empty());
  // The zip has to be removed on the failure path as well, or each failed mail would leave a copy
  // of the log behind.
  EXPECT_EQ(GetFileAttributesW(win::Utf8ToWide(zipPath).c_str()), INVALID_FILE_ATTRIBUTES);
  // The job failed before a message was handed over, so the peer has received none.
  EXPECT_TRUE(smtp.Messages().empty());
}

// The windows made from their layouts, their pages on the fake browser engine; a page command travels the
// client's road: the page's ClientInterfaceForWeb, the client's bridge, host event 10063, the window.
class WebWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    report_ = &reporttest::ReportPeer::Get();  // the stand-in, the client's settings (127.0.0.1 a page host)
    SetInterfaceLibraryFolderForTesting(L"");
    setenv("VOCORA_JRCLIENT", "fake", 1);
    // The fake engine is a single instance for the whole process. The tests compare numbers of
    // recorded calls, so it is reset before each of them.
    jrclient::FakeEngine::Instance().Reset();
    CIECompProxy::ResetProcessStateForTesting();
    engine_ = std::make_unique<hb::test::EngineForTests>();
    ASSERT_TRUE(engine_->Error().empty()) << Narrow(engine_->Error());
    // The driver runs on the report peer's clock, so a test that advances that clock moves the
    // windows' time as well.
    driver_ = std::make_unique<hb::test::Driver>(report_->clock());
    ASSERT_TRUE(CCantixCommandLineInfo::GetInstance()->Init());
  }
  void TearDown() override {
    // Messages still queued are delivered while everything they may touch exists. After that the
    // parts are taken down in the reverse order of SetUp: the command-line info, the driver, the
    // engine.
    driver_->Pump();
    CCantixCommandLineInfo::GetInstance()->Release();
    driver_.reset();
    engine_.reset();
  }
  hb::test::Driver& D() { return *driver_; }

  // Pumps until `done` or five seconds of real time (the bridge delivers from another thread).
  bool PumpUntil(const std::function<bool()>& done) {
    // The qualified name matters, since the plain one would call this method again without end.
    // The driver is pumped before each check because the windows' work is done there, and a plain
    // wait would not move it on.
    return songroad_test::PumpUntil([&] {
      D().Pump();
      return done();
    }, 5000);
  }
  // Returns the recorded calls that contain the text, in the order they were made. The tests use
  // the size as a count, which runs from the reset in SetUp and not from the last look.
  static std::vector<std::wstring> CallsWith(const std::wstring& part) {
    std::vector<std::wstring> out;
    for (const std::wstring& c : jrclient::FakeEngine::Instance().Calls())
      if (c.find(part) != std::wstring::npos)
        out.push_back(c);
    return out;
  }
  // The page host of the newest page, once the window's frame has opened its page.
  IWebPageHost* OpenedPage(const std::wstring& part) {
    // An EXPECT and not an ASSERT, because ASSERT cannot be used in a function that returns a
    // value. After a timeout the method goes on and may return null, so callers check the pointer.
    EXPECT_TRUE(PumpUntil([&] { return !CallsWith(part).empty(); })) << Narrow(part);
    const std::vector<IWebPageHost*> hosts = jrclient::FakeEngine::Instance().Hosts();
    // The last host is taken as the one just opened, so this should be called before another page
    // is opened.
    return hosts.empty() ? nullptr : hosts.back();
  }
  // Plays the page's script calling the client. The window acts on the command later, so the tests
  // pump for the effect and do not look for it straight after the call.
  static void PageSends(IWebPageHost* host, const std::string& json) {
    jrclient::FakeEngine::Instance().PageCalls(host, L"external", L"ClientInterfaceForWeb",
                                               win::MultiByteToWide(json, CP_ACP), L"0");
  }
  static SIZE SizeOf(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return SIZE{r.right - r.left, r.bottom - r.top};
  }

  reporttest::ReportPeer* report_ = nullptr;
  std::unique_ptr<hb::test::EngineForTests> engine_;
  std::unique_ptr<hb::test::Driver> driver_;
};

TEST_F(WebWindows, FeedbackPageSizesTheWindowAndCancelsIt) {
  CFeedbackWndWeb wnd;
  wnd.Create(nullptr);
  ASSERT_TRUE(wnd.IsWindow());
  const HWND window = wnd.GetHMainWindow();
  EXPECT_EQ(SizeOf(window).cx, 500);
  EXPECT_EQ(SizeOf(window).cy, 765);
  EXPECT_EQ(wnd.IsPageShown(), 1);
  IWebPageHost* host = OpenedPage(L"/node/support?route=index&istivra=1&uuid=");
  ASSERT_NE(host, nullptr);
  EXPECT_TRUE(D().IsVisible(D().Find(window, L"BrowserFrame")));
  EXPECT_FALSE(D().IsVisible(D().Find(window, L"ErrorFrame")));

  PageSends(host, Page("SetWindowSize", R"({"width":400,"height":300})"));
  EXPECT_TRUE(PumpUntil([&] { return SizeOf(window).cx == 400; }));
  // The height is 300 + 65 = 365, while the width stays at the 400 the page asked for: the frame
  // adds to the height alone.
  EXPECT_EQ(SizeOf(window).cy, 365) << "the page area and the frame around it";

  // Another group's cancel is not this window's; its own closes it.
  PageSends(host, Page("FeedbackCancel", "{}", "1075"));
  // Sent after the foreign cancel as a marker: once the width is 420, the cancel before it has
  // been dealt with too, and the check that the window still exists means something. The width
  // differs from the earlier 400, so the wait cannot be met by the first resize.
  PageSends(host, Page("SetWindowSize", R"({"width":420,"height":300})"));
  ASSERT_TRUE(PumpUntil([&] { return SizeOf(window).cx == 420; }));
  EXPECT_TRUE(wnd.IsWindow());
  PageSends(host, Page("FeedbackCancel"));
  EXPECT_TRUE(PumpUntil([&] { return !wnd.IsWindow(); }));
  // Checks the handle saved at the start as well, so both the object and the system agree that the
  // window is gone.
  EXPECT_FALSE(IsWindow(window));

  // The next open makes the window and its page anew; the close button ends it at once.
  wnd.Create(nullptr);
  ASSERT_TRUE(wnd.IsWindow());
  // The count includes the page of the first window, so 2 means one new page for the second
  // Create.
  EXPECT_TRUE(PumpUntil([&] { return CallsWith(L"/node/support?").size() == 2; }));
  D().Click(D().Find(wnd.GetHMainWindow(), L"CloseButton"));
  EXPECT_FALSE(wnd.IsWindow());
}

TEST_F(WebWindows, AFeedbackPageThatFailsShowsTheErrorFrame) {
  // This window is never created. It serves to build the same address the real one will open.
  CFeedbackWndWeb probe;
  const std::wstring url = probe.GetFeedbackUrl();
  jrclient::FakePage broken;
  broken.netError = -105;
  // The failing page is registered without its query, because the query carries the id of the user
  // or machine and would tie the entry to one exact address.
  jrclient::FakeEngine::Instance().AddPage(url.substr(0, url.find(L'?')), broken);
  CFeedbackWndWeb wnd;
  wnd.Create(nullptr);
  ASSERT_TRUE(wnd.IsWindow());
  const HWND window = wnd.GetHMainWindow();
  EXPECT_TRUE(PumpUntil([&] { return D().IsVisible(D().Find(window, L"ErrorFrame")); }));
  EXPECT_FALSE(D().IsVisible(D().Find(window, L"BrowserFrame")));
  EXPECT_TRUE(wnd.IsWindow()) << "a failed page keeps the window open";
}

TEST_F(WebWindows, FeedbackPageSubmitReachesTheServiceTheOwnerAndTheMail) {
  reporttest::ReportPeer::SetLogin(L"muid43");
  MailAccount account;
  SmtpOptions options;
  options.cert_path = account.server.cert_path;
  options.key_path = account.server.key_path;
  SmtpPeer smtp(options);
  ASSERT_TRUE(smtp.Start());
  PointMailAt(smtp, account.ca.cert_path());
  songroad_test::MessageRecorder owner;
  std::string boxText;
  // Registered before the submission, so the thank-you box finds its answer waiting. The wait for
  // the feedback window to close comes after it.
  D().OnWindow(L"MessageBoxWnd", [&](hb::test::Driver& d, HWND h) {
    boxText = Narrow(d.Text(d.Find(h, L"text")));
    d.Click(d.Find(h, L"okBtn"));
    if (IsWindow(h))  // never leave the run hanging
      PostMessageW(h, WM_CLOSE, 0, 0);
  });

  CFeedbackWndWeb wnd;
  wnd.SetOwner(owner.hwnd());
  wnd.Create(nullptr);
  ASSERT_TRUE(wnd.IsWindow());
  IWebPageHost* host = OpenedPage(L"/node/support?");
  ASSERT_NE(host, nullptr);
  // Taken once the page is open, so only requests made from the submission on are looked at.
  const int since = report_->LastSeq();
  const std::wstring content = L"副歌部分的伴奏总是卡住";
  PageSends(host, Page("FeedbackSubmit", "{\"content\":\"" + win::WideToMultiByte(content, CP_ACP) + "\"}"));
  ASSERT_TRUE(PumpUntil([&] { return !wnd.IsWindow(); }));
  EXPECT_EQ(boxText, "感谢您的反馈，我们会尽快处理");

  const Json::Value feedback = report_->WaitFor("/fcgi-bin/fcg_feedback", since, [](const Json::Value& r) {
    return r.size() >= 1;
  });
  ASSERT_EQ(feedback.size(), 1u);
  EXPECT_EQ(feedback[0]["form"]["content"].asString(), win::WideToUtf8(content));
  EXPECT_TRUE(songroad_test::PumpUntil([&] { return owner.Count(WM_UPLOAD_AVSDK_LOG) == 1; }));
  const songroad_test::Posted* upload = owner.Last(WM_UPLOAD_AVSDK_LOG);
  ASSERT_NE(upload, nullptr);
  // The message is a plain signal: both parameters are zero and it carries no data for the owner.
  EXPECT_EQ(upload->wParam, 0u);
  EXPECT_EQ(upload->lParam, 0);

  // The mail job is on the worker: a job posted after it runs once the mail has gone.
  ASSERT_EQ(BoostAsyncThread::GetInstance()->PostTimeOut([] {}, 60000), 1);
  const std::vector<std::string> mails = smtp.Messages();
  ASSERT_EQ(mails.size(), 1u) << smtp.Logs();
  Json::Value mail;
  std::istringstream(mails[0]) >> mail;
  std::map<std::string, std::string> headers;
  for (const Json::Value& pair : mail["headers"])
    headers[pair[0].asString()] = pair[1].asString();
  EXPECT_EQ(headers["Subject"], "muid43_" + win::WideToMultiByte(CUtil::GetQua(), 936));
  ASSERT_EQ(mail["parts"].size(), 2u);
  // The text has 11 characters, fewer than the 20 the mail takes, so it arrives whole.
  EXPECT_EQ(DecodeBase64Text(mail["parts"][0]["data"].asString()), win::WideToMultiByte(content, 936));
  reporttest::ReportPeer::SetLogin();
}

// The hidden report page: its layout's web control on about:blank, made once; the login's page time goes out once.
TEST_F(WebWindows, TheHiddenReportPageOpensBlankOnceAndTheLoginTimeGoesOutOnce) {
  CReportDataFromWeb* page = CReportDataFromWeb::GetInstance();
  page->Create();
  ASSERT_TRUE(page->IsWindow());
  ASSERT_TRUE(page->HasPageFrame());
  const HWND window = page->GetHMainWindow();
  EXPECT_TRUE(PumpUntil([&] { return !CallsWith(L"Navigate2(about:blank)").empty(); }));
  // A second Create has to change nothing: the handle stays the same and no second navigation
  // starts. The pump after it gives a navigation started by mistake the chance to show up in the
  // count.
  page->Create();
  D().Pump();
  EXPECT_EQ(page->GetHMainWindow(), window);
  EXPECT_EQ(CallsWith(L"Navigate2").size(), 1u) << "no page but about:blank, opened once";
  EXPECT_EQ(std::wstring(page->GetCurrentUrl().GetString()), L"about:blank");

  // Throws away the library calls made so far, so that the next take returns those of the timing
  // alone.
  reporttest::TakeLibraryCalls();
  CReportLoginWeb* timing = CReportLoginWeb::GetInstance();
  timing->ReportClientStartStage();
  // The first finish comes 1200 ms after the start and is reported. The second comes at 1250 ms
  // and has to report nothing, so "1250" must not appear in the result.
  report_->clock().Advance(1200);
  timing->ReportCantixWebFinished();
  report_->clock().Advance(50);
  timing->ReportCantixWebFinished();
  std::vector<std::vector<std::wstring>> times;
  for (const reporttest::LibraryCall& call : reporttest::TakeLibraryCalls()) {
    // Other reports may be among the calls, so the loop picks those of this job and type whose
    // first field is "4". The test for empty fields stands before the access to the first one.
    if (call.job != 2 || call.type != 7 || call.fields.empty() || call.fields[0].second != L"4")
      continue;
    times.emplace_back();
    for (const auto& field : call.fields)
      times.back().push_back(field.second);
  }
  EXPECT_EQ(times, (std::vector<std::vector<std::wstring>>{{L"4", L"1200"}}));

  // The page is a single instance that outlives the test. Its window is closed here, before
  // TearDown takes away the engine it runs on.
  page->Shutdown();
  EXPECT_FALSE(page->IsWindow());
  EXPECT_FALSE(page->HasPageFrame());
  EXPECT_FALSE(IsWindow(window));
}

}  // namespace
