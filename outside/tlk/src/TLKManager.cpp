/*
 * Turns logins, logouts and room requests into JSON requests over a single signalling link and
 * reports each result to the caller's callback object. One process-wide session holds the
 * signed-in user and the list of requests under way, both guarded by one mutex. Room requests go
 * through the session's UserRequest, so Logout can end them early, while login and logout use the
 * link directly. Callback objects are kept as plain pointers, so the caller must keep them alive
 * until they have been told a result.
 */
#include <stdlib.h>

#include <memory>
#include <mutex>

#include "LiveSignal/SdkLog.h"
#include "LiveSignal/SignalLink.h"
#include "tlk/tlk.h"

namespace talkcore {
namespace {

// Bounds both the streamer's URLs and the recorder's file ids in a reply.
constexpr size_t kMaxUrls = 16;
constexpr size_t kMaxText = 2048;

// Only the link's two own failures are translated; 0 and the service's codes pass unchanged, so a
// caller can receive a number such as 6208 as the service sent it.
int MapCode(int code) {
  if (code == livesig::kNetworkFailure)
    return TLK_ERR_NETWORK;
  if (code == livesig::kBadReply)
    return TLK_ERR_BAD_REPLY;
  return code;
}

std::string ErrorText(int code, const Json::Value& reply) {
  // The object test comes first because looking up a member by name needs an object; a null reply,
  // as on a network failure, falls through to the fixed texts.
  if (reply.isObject() && reply["error"].isString())
    return reply["error"].asString().substr(0, kMaxText);
  return code == TLK_ERR_NETWORK ? "network failure" : "failed";
}

// The one session of the process: its link to the signalling, the signed-in user and the requests under way.
class Session {
 public:
  static Session& Get() {
    static Session* session = new Session();  // lives until the process ends, as the singletons that use it
    return *session;
  }

  livesig::SdkLog log{"IMSDK"};
  std::mutex lock;
  std::string loginUser;
  // True from the moment Login is accepted until its answer arrives or the link fails to open;
  // guarded by `lock`.
  bool busy = false;
  // The function and its context are written and copied as a pair under `lock`, so a kick never
  // combines an old function with a new context.
  TLKKickOfflineFunc kick = nullptr;
  void* kickContext = nullptr;

  // Makes the link on first use and never replaces it, so the pointer stays good after the lock is
  // released. It takes `lock`, which is not recursive: calling it with `lock` held would deadlock.
  livesig::SignalLink* Link() {
    std::lock_guard<std::mutex> hold(lock);
    if (!link)
      link = std::make_unique<livesig::SignalLink>([this](const Json::Value& push) { OnPush(push); },
                                                   [this] { OnLoss(); });
    return link.get();
  }

  // Opens the link when it is not open; false when the settings name no reachable service.
  bool EnsureOpen() {
    livesig::SignalLink* l = Link();
    if (l->IsOpen())
      return true;
    livesig::LiveSettings settings;
    if (!livesig::ReadLiveSettings(&settings)) {
      log.Write("no live settings: every request fails with a network failure");
      return false;
    }
    // A folder chosen through set_path wins over the one in the settings.
    if (!settings.logDir.empty() && !pathSet)
      log.SetFolder(settings.logDir);
    l->Close();
    return l->Open(settings);
  }

  bool pathSet = false;

  // Sends a request of the signed-in user; `done` runs on the callback thread, unless a Logout came first.
  void UserRequest(const std::string& op, Json::Value args,
                   std::function<void(int code, const Json::Value& reply)> done) {
    // The sign-in state is copied out in a block of its own because Link() below takes the same
    // mutex.
    bool signedIn;
    {
      std::lock_guard<std::mutex> hold(lock);
      signedIn = !loginUser.empty();
    }
    livesig::SignalLink* l = Link();
    if (!signedIn) {
      // Posted instead of called here, so the refusal reaches the caller on the callback thread
      // just as a real answer does.
      l->Post([done] { done(TLK_ERR_NOT_LOGGED_IN, Json::Value()); });
      return;
    }
    // Shared by the pending list and the reply handler; whichever side marks it finished first is
    // the one that runs `done`.
    auto entry = std::make_shared<Pending>();
    entry->done = std::move(done);
    {
      std::lock_guard<std::mutex> hold(lock);
      pending.push_back(entry);
    }
    l->Request(op, std::move(args), [this, entry](int code, const Json::Value& reply) {
      if (!Finish(entry))
        return;  // ended by Logout already
      // The code is mapped here, so the handlers passed in compare with TLK codes and need no
      // mapping of their own.
      entry->done(MapCode(code), reply);
    });
  }

  struct Pending {
    std::function<void(int, const Json::Value&)> done;
    bool finished = false;
  };
  std::vector<std::shared_ptr<Pending>> pending;

  // Claims the entry for the reply handler: true once, false when EndPending has marked it
  // already. The lock is released on return, so `done` may itself start another request.
  bool Finish(const std::shared_ptr<Pending>& entry) {
    std::lock_guard<std::mutex> hold(lock);
    if (entry->finished)
      return false;
    entry->finished = true;
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      if (*it == entry) {
        pending.erase(it);
        break;
      }
    }
    return true;
  }

  // Ends every request under way with TLK_ERR_LOGGED_OUT, on the callback thread; returns once they have run.
  void EndPending() {
    std::vector<std::shared_ptr<Pending>> ended;
    {
      std::lock_guard<std::mutex> hold(lock);
      // Marking and emptying the list happen under one lock, so a reply that arrives meanwhile
      // finds its entry finished and is dropped.
      for (auto& entry : pending)
        entry->finished = true;
      ended.swap(pending);
    }
    if (ended.empty())
      return;
    livesig::SignalLink* l = Link();
    auto run = [ended] {
      for (auto& entry : ended)
        entry->done(TLK_ERR_LOGGED_OUT, Json::Value());
    };
    // On the callback thread the wait below would block the very thread that has to run the posted
    // task.
    if (l->OnCallbackThread()) {
      run();
      return;
    }
    std::mutex doneLock;
    std::condition_variable doneWake;
    bool finished = false;
    // Capturing locals by reference works only because this function does not return before the
    // task has set `finished`.
    l->Post([&] {
      run();
      // Notifying with the lock held keeps the waiter from returning, and destroying the condition
      // variable, before notify_all is done.
      std::lock_guard<std::mutex> hold(doneLock);
      finished = true;
      doneWake.notify_all();
    });
    std::unique_lock<std::mutex> hold(doneLock);
    doneWake.wait(hold, [&] { return finished; });
  }

  void OnPush(const Json::Value& push) {
    if (push["event"].asString() != "kicked")
      return;
    TLKKickOfflineFunc function;
    void* context;
    {
      std::lock_guard<std::mutex> hold(lock);
      // A kick that arrives after a logout or a lost connection concerns nobody and is dropped.
      if (loginUser.empty())
        return;
      log.Write("kicked offline: %s signed in elsewhere", loginUser.c_str());
      function = kick;
      context = kickContext;
    }
    // Called without the lock, because the function may call GetLoginUser or Logout, which take
    // it.
    if (function)
      function(context);
  }

  // The service signs a lost connection out: so does the library.
  void OnLoss() {
    std::lock_guard<std::mutex> hold(lock);
    log.Write("signalling connection lost");
    loginUser.clear();
  }

 private:
  Session() = default;
  std::unique_ptr<livesig::SignalLink> link;
};

}  // namespace

// Keeps the text as given and derives the number from it, which is 0 unless the whole text parses:
// "123" gives 123, "12a" gives 0.
void TLKUser::set_stiny_id(const std::string& id) {
  stiny_id_ = id;
  char* end = nullptr;
  unsigned long long value = strtoull(id.c_str(), &end, 10);
  tiny_id_ = (!id.empty() && end && *end == '\0') ? value : 0;
}

void TLKUser::set_tiny_id(uint64_t id) {
  tiny_id_ = id;
  stiny_id_ = std::to_string(id);
}

TLKManager& TLKManager::get() {
  static TLKManager manager;
  return manager;
}

void TLKManager::set_env(int env) {
  Session::Get().log.Write("set_env(%d)", env);
}

void TLKManager::set_mode(int mode) {
  Session::Get().log.Write("set_mode(%d)", mode);
}

// Creates the link but does not open it; the connection is made by the first Login.
int TLKManager::Init() {
  Session& s = Session::Get();
  s.Link();
  livesig::LiveSettings settings;
  if (!s.pathSet && livesig::ReadLiveSettings(&settings))
    s.log.SetFolder(settings.logDir);
  s.log.Write("Init()");
  // Registered after the caller's own statics were made, so it runs before they are destroyed: from then on
  // no callback object of theirs is called.
  static std::once_flag atExit;
  // The flag keeps repeated Init calls from registering the handler again. The handler can still
  // reach the session at exit because that object is never destroyed.
  std::call_once(atExit, [] { atexit([] { Session::Get().Link()->Shutdown(); }); });
  return TLK_OK;
}

void TLKManager::TLKSetKickOfflineCallBack(TLKKickOfflineFunc function, void* context) {
  Session& s = Session::Get();
  std::lock_guard<std::mutex> hold(s.lock);
  s.kick = function;
  s.kickContext = context;
}

// From here on neither Init nor a later Login moves the log back to the folder of the settings.
void TLKManager::set_path(const std::string& folder) {
  Session& s = Session::Get();
  s.pathSet = true;
  s.log.SetFolder(folder);
}

std::string TLKManager::GetLoginUser() {
  Session& s = Session::Get();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.loginUser;
}

// Results come through the callback, including those known before anything is sent. The signature
// is logged only as its mark.
void TLKManager::Login(int app_id, const TLKUser& user, const std::string& user_sig, TLKCallBack* callback) {
  Session& s = Session::Get();
  s.log.Write("Login(app_id=%d, identifier=%s, sig %s)", app_id, user.identifier.c_str(),
              livesig::SecretMark(user_sig).c_str());
  // Fetched before the lock is taken, since Link() locks the same mutex.
  livesig::SignalLink* link = s.Link();
  {
    std::lock_guard<std::mutex> hold(s.lock);
    // Testing and setting the flag under one lock lets only one of two simultaneous logins
    // through.
    if (s.busy) {
      link->Post([callback] { callback->OnError(TLK_ERR_BUSY, "a login or logout is under way"); });
      return;
    }
    s.busy = true;
  }
  if (!s.EnsureOpen()) {
    {
      // Cleared before the failure is posted, so the callback may try Login again.
      std::lock_guard<std::mutex> hold(s.lock);
      s.busy = false;
    }
    link->Post([callback] { callback->OnError(TLK_ERR_NETWORK, "network failure"); });
    return;
  }
  Json::Value args;
  args["app_id"] = app_id;
  args["account_type"] = user.account_type;
  args["identifier"] = user.identifier;
  args["sig"] = user_sig;
  // Copied because the caller's user object may be gone when the answer arrives.
  std::string identifier = user.identifier;
  link->Request("im_login", args, [&s, callback, identifier](int code, const Json::Value& reply) {
    code = MapCode(code);
    {
      // The session is updated before the callback runs, so OnSuccess already sees the new user
      // and can send room requests.
      std::lock_guard<std::mutex> hold(s.lock);
      s.busy = false;
      if (code == TLK_OK)
        s.loginUser = identifier;
    }
    s.log.Write("Login result %d", code);
    if (code == TLK_OK)
      callback->OnSuccess();
    else
      callback->OnError(code, ErrorText(code, reply));
  });
}

void TLKManager::Logout(TLKCallBack* callback) {
  Session& s = Session::Get();
  livesig::SignalLink* link = s.Link();
  std::string user;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    // Clearing the name before EndPending makes UserRequest refuse new requests while the old ones
    // are being ended, without waiting for the service's answer.
    user = s.loginUser;
    s.loginUser.clear();
  }
  s.log.Write("Logout(%s)", user.c_str());
  s.EndPending();
  if (user.empty()) {
    link->Post([callback] { callback->OnError(TLK_ERR_NOT_LOGGED_IN, "nobody is logged in"); });
    return;
  }
  // Sent outside the pending list, so the logout gets the service's own answer and is not ended as
  // logged out.
  link->Request("im_logout", Json::Value(Json::objectValue), [callback](int code, const Json::Value& reply) {
    code = MapCode(code);
    if (code == TLK_OK)
      callback->OnSuccess();
    else
      callback->OnError(code, ErrorText(code, reply));
  });
}

TLKIntManager& TLKIntManager::get() {
  static TLKIntManager manager;
  return manager;
}

namespace {

Json::Value RoomArgs(const TLKRoomInfo& room) {
  Json::Value args;
  args["relation_id"] = room.relation_id;
  args["room_id"] = room.room_id;
  return args;
}

// The streamer's answer, checked: at most kMaxUrls RTMP URLs on 127.0.0.1 and a channel id in digits.
bool ReadStreamRsp(const Json::Value& reply, TLKStreamRsp* rsp) {
  const Json::Value& urls = reply["urls"];
  // A missing "urls" reads as null and fails the array test; an empty array passes and gives an
  // answer without URLs.
  if (!urls.isArray() || urls.size() > kMaxUrls || !reply["channel_id"].isString())
    return false;
  for (const Json::Value& entry : urls) {
    if (!entry.isObject() || !entry["url"].isString() || !entry["encode"].isInt() || !entry["rate"].isInt())
      return false;
    std::string url = entry["url"].asString();
    if (url.size() > kMaxText || url.rfind("rtmp://127.0.0.1:", 0) != 0)
      return false;
    // Entries are added as they pass, so `rsp` may be partly filled when a later one fails; on
    // false the caller must not use it.
    rsp->urls.push_back(TLKStreamUrl{entry["encode"].asInt(), url, entry["rate"].asInt()});
  }
  std::string channel = reply["channel_id"].asString();
  // 20 digits is the length of the largest 64-bit value, 18446744073709551615. The digit test also
  // keeps out signs and blanks, which strtoull would accept.
  if (channel.empty() || channel.size() > 20 || channel.find_first_not_of("0123456789") != std::string::npos)
    return false;
  // Overflow shows only in errno, which strtoull does not reset: "99999999999999999999" has 20
  // digits and passes the test above but fails here with ERANGE.
  errno = 0;
  rsp->channel_id = strtoull(channel.c_str(), nullptr, 10);
  return errno == 0;
}

}  // namespace

void TLKIntManager::RequestMultiVideoStreamerStart(const TLKRoomInfo& room, const TLKStreamParam& param,
                                                   TLKValueCallBack<TLKStreamRsp>* callback) {
  Session::Get().UserRequest("streamer_start", RoomArgs(room), [callback](int code, const Json::Value& reply) {
    TLKStreamRsp rsp;
    // A success whose body does not pass the check is reported as a bad reply, so OnSuccess never
    // gets a half-read answer.
    if (code == TLK_OK && !ReadStreamRsp(reply, &rsp))
      code = TLK_ERR_BAD_REPLY;
    if (code == TLK_OK)
      callback->OnSuccess(rsp);
    else
      callback->OnError(code, ErrorText(code, reply));
  });
}

void TLKIntManager::RequestMultiVideoStreamerStop(const TLKRoomInfo& room, const TLKStreamParam& param,
                                                  const std::vector<uint64_t>& channel_ids, TLKCallBack* callback) {
  Json::Value args = RoomArgs(room);
  // Given the array type explicitly, so an empty list goes out as [] and not as null.
  args["channel_ids"] = Json::Value(Json::arrayValue);
  // Ids travel as decimal text, the form in which they arrive, so all 64 bits survive JSON number
  // handling.
  for (uint64_t id : channel_ids)
    args["channel_ids"].append(std::to_string(id));
  Session::Get().UserRequest("streamer_stop", args, [callback](int code, const Json::Value& reply) {
    if (code == TLK_OK)
      callback->OnSuccess();
    else
      callback->OnError(code, ErrorText(code, reply));
  });
}

void TLKIntManager::RequestMultiVideoRecorderStart(const TLKRoomInfo& room, const TLKRecordParam& param,
                                                   TLKCallBack* callback) {
  Json::Value args = RoomArgs(room);
  args["file_name"] = param.filename;
  Session::Get().UserRequest("recorder_start", args, [callback](int code, const Json::Value& reply) {
    if (code == TLK_OK)
      callback->OnSuccess();
    else
      callback->OnError(code, ErrorText(code, reply));
  });
}

void TLKIntManager::RequestMultiVideoRecorderStop(const TLKRoomInfo& room, const TLKRecordParam& param,
                                                  TLKValueCallBack<std::vector<std::string>>* callback) {
  Session::Get().UserRequest("recorder_stop", RoomArgs(room), [callback](int code, const Json::Value& reply) {
    std::vector<std::string> ids;
    if (code == TLK_OK) {
      const Json::Value& list = reply["file_ids"];
      if (!list.isArray() || list.size() > kMaxUrls)
        code = TLK_ERR_BAD_REPLY;
      // The code in the loop condition skips the loop for a bad list and stops it at the first bad
      // entry. Ids of 256 bytes are accepted, 257 are not, and the list is delivered whole or not
      // at all.
      for (Json::ArrayIndex i = 0; code == TLK_OK && i < list.size(); ++i) {
        if (!list[i].isString() || list[i].asString().size() > 256)
          code = TLK_ERR_BAD_REPLY;
        else
          ids.push_back(list[i].asString());
      }
    }
    if (code == TLK_OK)
      callback->OnSuccess(ids);
    else
      callback->OnError(code, ErrorText(code, reply));
  });
}

}  // namespace talkcore
