// The drive road against a harness on its socket: answers, refusals and limits, with the engine's windows on the
// fake clock (the test's thread is the UI thread and pumps while the harness talks from a thread of its own).
#include <HB/DriveRoad.h>
#include <HB/HB.h>
#include <HB/TestDriver.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <win/clock.h>
#include <win/text.h>
#include <win/window.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "HBTestSupport.h"
#include "testing/UiTestEnvironment.h"

namespace {

// A harness connection: one request line out, one answer line back.
class Harness {
 public:
  // A failed connect is only remembered, so the test decides through Connected() whether it
  // matters.
  explicit Harness(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Harness() { close(fd_); }
  bool Connected() const { return connected_; }
  // Adds no newline, which lets a test send an unfinished line or read the answer at a moment of
  // its own choosing.
  void SendRaw(const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
      ssize_t n = send(fd_, text.data() + at, text.size() - at, MSG_NOSIGNAL);
      if (n <= 0)
        return;
      at += size_t(n);
    }
  }
  // The next answer line; "" at the end of the connection.
  std::string ReadLine() {
    // Bytes after the first newline stay in buffer_ for the next call, as one recv may bring more
    // than one answer.
    for (;;) {
      size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      char chunk[4096];
      ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0)
        return "";
      buffer_.append(chunk, size_t(n));
    }
  }
  // Blocks until the answer comes, so it belongs on the harness thread: on the UI thread nothing
  // would pump, and the road could not answer.
  Json::Value Call(const std::string& line) {
    SendRaw(line + "\n");
    Json::Value v;
    std::string text = ReadLine();
    Json::Reader().parse(text, v);
    return v;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

class DriveRoad : public hbtest::HBTest {
 protected:
  void SetUp() override {
    HBTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so it has to be checked
    // here before going on.
    if (HasFatalFailure())
      return;
    folder_ = std::string(getenv("HOME")) + "/drive";
    mkdir(folder_.c_str(), 0700);
    // Sets the mode even if the folder was there before with another one; Start accepts no bits
    // for group or others.
    chmod(folder_.c_str(), 0700);
    socket_ = folder_ + "/road.sock";
  }
  void TearDown() override {
    // Stopping first joins the road's thread, so it has ended before the windows and the base
    // fixture are torn down.
    road_.Stop();
    for (auto& w : windows_)
      w->DestroyWnd();
    windows_.clear();
    HBTest::TearDown();
  }

  // A window from layout text, kept until the end of the test.
  HWND Show(const std::wstring& xtml) {
    IHBWin* win = nullptr;
    const HWND h = HBTest::Show(xtml, &win);
    if (win) {
      windows_.emplace_back();
      // Attach takes over the reference that Show handed out without adding another, so clearing
      // windows_ releases it.
      windows_.back().Attach(win);
    }
    return h;
  }

  void StartRoad() {
    std::string error;
    ASSERT_TRUE(road_.Start(socket_, &error)) << error;
  }

  // Runs `harness` on a thread of its own while this (UI) thread pumps and moves the fake clock; `each` runs
  // on the UI thread every round.
  void Drive(const std::function<void()>& harness, const std::function<void()>& each = nullptr) {
    // Set by the harness thread and read by the pumping loop. A failed ASSERT inside `harness`
    // only returns from that lambda, so the flag is still set and the loop ends.
    std::atomic<bool> done{false};
    std::thread t([&] {
      harness();
      done = true;
    });
    while (!done) {
      // Each round moves the fake clock on by 10 and handles messages. Without it the road's
      // requests would stay queued and a wait_window deadline would never come.
      driver_->Advance(10);
      if (each)
        each();
      std::this_thread::yield();
    }
    t.join();
    driver_->Pump();
  }

  std::vector<CComPtr<IHBWin>> windows_;
  std::string folder_, socket_;
  hb::drive::Road road_;
};

// The tests lean on these details: okBtn is 80 wide, offBtn is hidden, the edit is reached as
// "PNL/name", and the window is 240 by 120.
const wchar_t kForm[] =
    L"<window name=\"Form\" kind=\"popup\" size=\"240,120\">"
    L"<button name=\"okBtn\" text=\"OK\" size=\"80,24\"/>"
    L"<button name=\"offBtn\" text=\"Off\" margin=\"0,30,0,0\" size=\"80,24\" hidden=\"1\"/>"
    L"<frame name=\"PNL\" margin=\"0,60,0,0\" size=\"240,40\">"
    L"<edit name=\"name\" size=\"180,24\"/></frame></window>";

TEST_F(DriveRoad, ReadsClicksTypesAndSnapshotsAWindowAsAPersonWould) {
  HWND h = Show(kForm);
  ASSERT_NE(nullptr, h);
  StartRoad();
  struct stat st{};
  ASSERT_EQ(0, stat(socket_.c_str(), &st));
  // The exact mode comes from the chmod in Start, whatever the umask of the test run is.
  EXPECT_EQ(0600u, st.st_mode & 0777);

  // Filled on the harness thread and checked only after Drive has joined it, so they need no lock.
  Json::Value windows, ok, clicked, clickedEdit, typed, edit, shot, dump;
  const std::string png = folder_ + "/form.png";
  Drive([&] {
    Harness c(socket_);
    ASSERT_TRUE(c.Connected());
    windows = c.Call(R"({"cmd":"windows"})");
    ok = c.Call(R"({"cmd":"find","window":"Form","path":"okBtn"})");
    clicked = c.Call(R"({"cmd":"click","window":"Form","path":"okBtn"})");
    clickedEdit = c.Call(R"({"cmd":"click","window":"Form","path":"PNL/name"})");
    typed = c.Call(R"({"cmd":"type","text":"Zoë"})");
    // The edit takes the focus from the click in its own time on a busy machine; the typed text must arrive.
    for (int i = 0; i < 250; ++i) {
      // Asks up to 250 times with 20 ms of real time between, about 5 seconds, and leaves as soon
      // as the text is there. If it never comes, the last answer fails the check below.
      edit = c.Call(R"({"cmd":"find","window":"Form","path":"PNL/name"})");
      if (edit["text"].asString() == "Zoë")
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    shot = c.Call(R"({"cmd":"snapshot","window":"Form","file":")" + png + R"("})");
    dump = c.Call(R"({"cmd":"dump","window":"Form"})");
  });

  ASSERT_TRUE(windows["ok"].asBool()) << windows;
  bool listed = false;
  for (const auto& w : windows["windows"])
    listed |= w["name"] == "Form" && w["visible"].asBool();
  EXPECT_TRUE(listed) << windows;
  EXPECT_TRUE(ok["found"].asBool() && ok["visible"].asBool() && ok["enabled"].asBool()) << ok;
  EXPECT_EQ("OK", ok["text"].asString());
  EXPECT_EQ(4u, ok["rect"].size());
  EXPECT_TRUE(clicked["ok"].asBool()) << clicked;
  // Exactly one event: the click was delivered, was not doubled, and the later click on the edit
  // did not count for the button.
  EXPECT_EQ(1, driver_->Log().Events(HBEVT_CLICK, L"okBtn"));
  EXPECT_TRUE(clickedEdit["ok"].asBool()) << clickedEdit;
  EXPECT_TRUE(typed["ok"].asBool()) << typed;
  EXPECT_EQ("Zoë", edit["text"].asString()) << edit;
  ASSERT_TRUE(shot["ok"].asBool()) << shot;
  // No "path" was given, so the picture has the full size from the layout.
  EXPECT_EQ(240, shot["width"].asInt());
  EXPECT_EQ(120, shot["height"].asInt());
  EXPECT_EQ(0, access(png.c_str(), R_OK));
  EXPECT_NE(std::string::npos, dump["text"].asString().find("okBtn"));
}

TEST_F(DriveRoad, AnswersEveryBadRequestWithItsErrorAndKeepsTheConnection) {
  ASSERT_NE(nullptr, Show(kForm));
  HWND other = Show(L"<window name=\"Behind\" kind=\"popup\" size=\"100,40\"><button name=\"b\" size=\"80,24\"/></window>");
  EnableWindow(other, FALSE);  // as under a modal box
  StartRoad();
  // All of these go over one connection in this order, so an error that closed it would also spoil
  // the answers after it. The offset [80,5] is the first x past the 80-wide button, which tests
  // the edge itself.
  struct Case {
    const char* request;
    const char* error;  // a part of the answer's error
  } cases[] = {
      {R"({"cmd":"find","window":"Form",)", "bad JSON"},
      {R"([1,2])", "\"cmd\" string"},
      {R"({"window":"Form"})", "\"cmd\" string"},
      {R"({"cmd":"fly"})", "unknown command \"fly\""},
      {R"({"cmd":"find","window":"Nowhere","path":"okBtn"})", "no window \"Nowhere\""},
      {R"({"cmd":"find","window":7})", "\"window\" must be a string"},
      {R"({"cmd":"click","window":"Form","path":"noBtn"})", "no element \"noBtn\" in \"Form\""},
      {R"({"cmd":"click","window":"Form","path":"offBtn"})", "\"offBtn\" is not shown"},
      {R"({"cmd":"click","window":"Behind","path":"b"})", "\"Behind\" is disabled"},
      {R"({"cmd":"click","window":"Form","path":"okBtn","at":[80,5]})", "outside the element"},
      {R"({"cmd":"click","window":"Form","path":"okBtn","at":"corner"})", "\"at\" is [x, y]"},
      {R"({"cmd":"click","window":"Form","path":"okBtn","double":"yes"})", "bad request"},
      {R"({"cmd":"key","vk":"A"})", "virtual-key"},
      {R"({"cmd":"script","window":"Form","script":"1"})", "no browser frame"},
      {R"({"cmd":"snapshot","window":"Form","file":"form.png"})", "absolute path ending in .png"},
      {R"({"cmd":"snapshot","window":"Form","file":"/nonexistent-folder/x.png"})", "cannot write"},
      {R"({"cmd":"wait_window","name":"Form","timeout_ms":"soon"})", "bad request"},
  };
  std::vector<Json::Value> answers;
  Json::Value after;
  Drive([&] {
    Harness c(socket_);
    for (const Case& k : cases)
      answers.push_back(c.Call(k.request));
    // A good request after the bad ones shows that the connection and the UI side both still work.
    after = c.Call(R"({"cmd":"ping"})");
  });
  ASSERT_EQ(std::size(cases), answers.size());
  for (size_t i = 0; i < answers.size(); ++i) {
    EXPECT_FALSE(answers[i]["ok"].asBool()) << cases[i].request;
    EXPECT_NE(std::string::npos, answers[i]["error"].asString().find(cases[i].error))
        << cases[i].request << " -> " << answers[i];
  }
  EXPECT_TRUE(after["ok"].asBool()) << after;
  // Refused clicks must not post anything first, not even the one whose "double" has the wrong
  // type.
  EXPECT_EQ(0, driver_->Log().Events(HBEVT_CLICK));
}

TEST_F(DriveRoad, WaitsForAWindowThatComesAndGivesUpOnOneThatNeverDoesByTheClock) {
  StartRoad();
  Json::Value came, never;
  uint64_t askedAt = 0, answeredAt = 0;
  bool shown = false;
  // Atomic because the harness thread sets it while the UI thread reads it; `shown` stays on the
  // UI thread and needs no such care.
  std::atomic<bool> asked{false};
  Drive(
      [&] {
        Harness c(socket_);
        asked = true;
        came = c.Call(R"({"cmd":"wait_window","name":"Form","visible":true,"timeout_ms":5000})");
        askedAt = win::NowMs();
        never = c.Call(R"({"cmd":"wait_window","name":"Never","timeout_ms":700})");
        answeredAt = win::NowMs();
      },
      [&] {
        // The window comes a while after the harness began to wait for it.
        if (asked && !shown && clock_->NowMs() > 1300) {
          shown = true;
          // Made in the per-round callback because that runs on the UI thread, the one that pumps
          // messages for the window.
          Show(kForm);
        }
      });
  EXPECT_TRUE(came["ok"].asBool()) << came;
  EXPECT_TRUE(came["visible"].asBool());
  EXPECT_FALSE(never["ok"].asBool());
  EXPECT_EQ("no window \"Never\" within 700 ms", never["error"].asString());
  // Measured on the fake clock. Only a lower bound is checked, since the clock moves on between
  // the deadline and the moment the harness reads the answer.
  EXPECT_GE(answeredAt - askedAt, 700u);
}

TEST_F(DriveRoad, ServesOneConnectionAtATimeAndEndsOneWithAnOverLongLine) {
  StartRoad();
  std::string busy, tooLong, afterTooLong;
  Json::Value again;
  Drive([&] {
    Harness first(socket_);
    // The answer proves that the first connection is being served before the second one knocks.
    first.Call(R"({"cmd":"ping"})");
    Harness second(socket_);
    // The refusal comes without a request, hence ReadLine and not Call.
    busy = second.ReadLine();
    // No newline is sent, so this meets the limit for an unfinished line: the road must refuse it
    // without waiting for its end.
    first.SendRaw(R"({"cmd":"type","text":")" + std::string(hb::drive::kMaxLine + 10, 'a'));
    tooLong = first.ReadLine();
    afterTooLong = first.ReadLine();
    // `first` still exists here, so the road has to drop that connection on its own side to be
    // able to serve this one.
    Harness third(socket_);  // the road serves the next one
    again = third.Call(R"({"cmd":"ping"})");
  });
  EXPECT_NE(std::string::npos, busy.find("busy")) << busy;
  EXPECT_NE(std::string::npos, tooLong.find("line too long")) << tooLong;
  EXPECT_EQ("", afterTooLong);  // the connection ended
  EXPECT_TRUE(again["ok"].asBool()) << again;
}

TEST_F(DriveRoad, RefusesASocketFolderOthersCouldReach) {
  const std::string open = folder_ + "/open", link = folder_ + "/link", file = folder_ + "/file";
  mkdir(open.c_str(), 0700);
  // A umask can take bits away from mkdir's mode, so chmod makes sure of the 0755 that the error
  // must name.
  chmod(open.c_str(), 0755);
  // The link leads to a folder that would pass by itself, so the refusal can only come from its
  // being a link.
  symlink(folder_.c_str(), link.c_str());
  // This file is used as the socket path itself: its folder passes, and the check for an existing
  // file that is not a socket has to stop it.
  close(creat(file.c_str(), 0600));
  struct Case {
    std::string socket;
    const char* error;
  } cases[] = {
      {open + "/road.sock", "has mode 0755, not 0700"},
      {link + "/road.sock", "is not a folder"},
      {folder_ + "/missing/road.sock", "No such file"},
      {"drive/road.sock", "not an absolute file path"},
      {file, "exists and is not a socket"},
  };
  for (const Case& k : cases) {
    // Each case has its own Road, so no state carries over from the one before.
    hb::drive::Road road;
    std::string error;
    EXPECT_FALSE(road.Start(k.socket, &error)) << k.socket;
    EXPECT_NE(std::string::npos, error.find(k.error)) << k.socket << ": " << error;
  }
  if (geteuid() == 0) {  // a folder of another user can be made only by root
    const std::string theirs = folder_ + "/theirs";
    // With mode 0700 the folder passes the check of its bits, which leaves the owner as the only
    // reason to refuse it.
    mkdir(theirs.c_str(), 0700);
    ASSERT_EQ(0, chown(theirs.c_str(), 65534, 65534));
    hb::drive::Road road;
    std::string error;
    EXPECT_FALSE(road.Start(theirs + "/road.sock", &error));
    EXPECT_NE(std::string::npos, error.find("belongs to uid 65534")) << error;
  }
}

TEST_F(DriveRoad, StoppingAnswersAWaitingHarnessAndRemovesTheSocket) {
  StartRoad();
  Json::Value answer;
  std::atomic<bool> asked{false};
  Drive(
      [&] {
        Harness c(socket_);
        c.Call(R"({"cmd":"ping"})");  // served from here on
        // Sent raw because `asked` must be set between the request and the read of its answer;
        // Call would block until Stop had already happened.
        c.SendRaw(R"({"cmd":"wait_window","name":"Never","timeout_ms":600000})" "\n");
        asked = true;
        Json::Reader().parse(c.ReadLine(), answer);
      },
      [&] {
        // Stays true for the rounds that follow, but Stop returns at once when the road is already
        // stopped, as it does again in TearDown.
        if (asked && clock_->NowMs() > 2000)
          road_.Stop();
      });
  EXPECT_FALSE(answer["ok"].asBool());
  // The stop may find the road looking through OnUi or pausing between looks; both ways give this
  // same text.
  EXPECT_NE(std::string::npos, answer["error"].asString().find("shutting down")) << answer;
  EXPECT_NE(0, access(socket_.c_str(), F_OK));
}

}  // namespace

namespace {

TEST_F(DriveRoad, HandsScriptsForFramesOfTheLayerAboveToItsRunner) {
  ASSERT_NE(nullptr, Show(kForm));
  StartRoad();
  std::vector<std::pair<std::wstring, std::wstring>> ran;
  // PNL is a plain frame without a browser control, so Execute hands the script over. The runner
  // is called while Drive pumps, on the test's own thread, so `ran` needs no lock.
  road_.SetScriptRunner([&](IHBElement* at, const std::wstring& script, std::string* error) {
    CComBSTR name;
    at->get_Name(&name);
    ran.emplace_back(name.m_str ? name.m_str : L"", script);
    // Shows that the runner's text replaces the road's own "no browser frame" message.
    if (script == L"throw 1")
      *error = "the page threw";
    return script != L"throw 1";
  });
  Json::Value done, threw;
  Drive([&] {
    Harness c(socket_);
    done = c.Call(R"({"cmd":"script","window":"Form","path":"PNL","script":"document.title = 'é'"})");
    threw = c.Call(R"({"cmd":"script","window":"Form","path":"PNL","script":"throw 1"})");
  });
  EXPECT_TRUE(done["ok"].asBool()) << done;
  EXPECT_FALSE(threw["ok"].asBool());
  EXPECT_EQ("the page threw", threw["error"].asString());
  ASSERT_EQ(2u, ran.size());
  EXPECT_EQ(L"PNL", ran[0].first);
  // The é must survive the way from UTF-8 in the request to the wide string the runner gets.
  EXPECT_EQ(L"document.title = 'é'", ran[0].second);
}

}  // namespace
