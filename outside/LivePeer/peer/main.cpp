// live_peer: a second live-room client for the tests, as a whole process. It reads commands from its standard
// input, one per line, and answers on its standard output, one line per result or notice:
//   login <app id> <identifier> <signature>  -> "login <code>"        (a kick later: "kicked")
//   logout                                   -> "logout <code>"
//   streamer <relation id> <room id>         -> "streamer <code> <url> <channel id>"
//   quit (or the end of the input)           ends it after signing out
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include <tlk/tlk.h>

namespace {

std::mutex outLock;

void Say(const std::string& line) {
  std::lock_guard<std::mutex> hold(outLock);
  fprintf(stdout, "%s\n", line.c_str());
  fflush(stdout);
}

struct Result : talkcore::TLKCallBack {
  explicit Result(std::string name) : name(std::move(name)) {}
  void OnSuccess() override { Say(name + " 0"); }
  void OnError(int code, const std::string& text) override { Say(name + " " + std::to_string(code)); }
  std::string name;
};

struct Streamer : talkcore::TLKValueCallBack<talkcore::TLKStreamRsp> {
  void OnSuccess(const talkcore::TLKStreamRsp& rsp) override {
    Say("streamer 0 " + (rsp.urls.empty() ? std::string("-") : rsp.urls[0].url) + " " +
        std::to_string(rsp.channel_id));
  }
  void OnError(int code, const std::string& text) override { Say("streamer " + std::to_string(code) + " - 0"); }
};

void Kicked(void*) {
  Say("kicked");
}

// Callbacks may still come while the process ends: they live as long as the process.
Result login("login");
Result logout("logout");
Streamer streamer;

}  // namespace

int main() {
  auto& im = talkcore::TLKManager::get();
  im.set_env(0);
  im.set_mode(1);
  im.Init();
  im.TLKSetKickOfflineCallBack(&Kicked, nullptr);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "login") {
      int appId = 0;
      talkcore::TLKUser user;
      std::string sig;
      words >> appId >> user.identifier >> sig;
      user.account_type = "161";
      user.app_id_at_3rd = std::to_string(appId);
      im.Login(appId, user, sig, &login);
    } else if (command == "logout") {
      im.Logout(&logout);
    } else if (command == "streamer") {
      talkcore::TLKRoomInfo room;
      words >> room.relation_id >> room.room_id;
      talkcore::TLKIntManager::get().RequestMultiVideoStreamerStart(room, talkcore::TLKStreamParam(), &streamer);
    } else if (command == "quit") {
      break;
    } else if (!command.empty()) {
      Say("unknown " + command);
    }
  }
  if (!im.GetLoginUser().empty())
    im.Logout(&logout);
  return 0;
}
