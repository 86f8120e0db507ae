#pragma once
// The instant-messaging SDK (namespace talkcore): signs the live-room user in to the service and asks it to push
// and record the room's stream. Two singletons: TLKManager (environment, sign-in, log folder, kick notice) and
// TLKIntManager (the streamer and recorder requests of a room).
//
// Results come on the library's own callback thread through the callback objects handed to each call, which
// the caller keeps alive until their OnSuccess/OnError has run; Logout ends every request still pending (their
// OnError with TLK_ERR_LOGGED_OUT) before it returns, so nothing of them is called afterwards.
//
// The service is reached through the live-room settings file (LiveSignal/LiveSettings.h); without it Login
// fails with TLK_ERR_NETWORK and nothing leaves the machine. Narrow texts are code page 936, as the caller's.
#include <stdint.h>

#include <string>
#include <vector>

namespace talkcore {

// Codes of OnError (the service's own codes pass through unchanged, e.g. 70001 bad and 70003 expired
// signature).
enum {
  TLK_OK = 0,
  TLK_ERR_NETWORK = 6012,     // no settings, no connection, the connection lost or no answer in time
  TLK_ERR_NOT_LOGGED_IN = 6013,
  TLK_ERR_BUSY = 6014,        // a login or logout is under way
  TLK_ERR_LOGGED_OUT = 6015,  // the request was ended by Logout
  TLK_ERR_BAD_REPLY = 6016,   // the service's answer did not hold what it must
};

class TLKUser {
 public:
  std::string account_type;
  std::string app_id_at_3rd;
  std::string identifier;

  const std::string& stiny_id() const { return stiny_id_; }
  uint64_t tiny_id() const { return tiny_id_; }
  // Setting one sets the other (a text that is no number gives 0).
  void set_stiny_id(const std::string& id);
  void set_tiny_id(uint64_t id);

 private:
  std::string stiny_id_ = "0";
  uint64_t tiny_id_ = 0;
};

struct TLKRoomInfo {
  uint32_t relation_id = 0;
  uint32_t room_id = 0;
};

struct TLKStreamParam {
  int32_t encode = 1;       // 1: RTMP
  int32_t stream_type = 1;  // 1: the room's camera stream
  std::string channel_name;
  std::string channel_describe;
  std::string push_password;
  int32_t watermark_id = 0;
  int32_t record_type = 0;
};

struct TLKRecordParam {
  std::string filename;
  int32_t class_id = 0;
  std::vector<std::string> tags;
  int32_t is_transcode = 1;
  int32_t is_screenshot = 0;
  bool is_watermark = false;
};

struct TLKStreamUrl {
  int32_t encode = 0;
  std::string url;
  int32_t rate = 0;
};

struct TLKStreamRsp {
  std::vector<TLKStreamUrl> urls;
  uint64_t channel_id = 0;
  int32_t tape_task_id = 0;
};

class TLKCallBack {
 public:
  virtual ~TLKCallBack() = default;
  virtual void OnSuccess() = 0;
  virtual void OnError(int code, const std::string& text) = 0;
};

template <class T>
class TLKValueCallBack {
 public:
  virtual ~TLKValueCallBack() = default;
  virtual void OnSuccess(const T& value) = 0;
  virtual void OnError(int code, const std::string& text) = 0;
};

typedef void (*TLKKickOfflineFunc)(void* context);

class TLKManager {
 public:
  static TLKManager& get();

  void set_env(int env);
  void set_mode(int mode);
  int Init();
  // Called on the callback thread when another sign-in of the same user took over; the user is then signed out.
  void TLKSetKickOfflineCallBack(TLKKickOfflineFunc function, void* context);
  // The folder of the daily log "IMSDK_<yyyymmdd>.log".
  void set_path(const std::string& folder);
  // The signed-in identifier; empty when none (at once after Logout).
  std::string GetLoginUser();
  void Login(int app_id, const TLKUser& user, const std::string& user_sig, TLKCallBack* callback);
  void Logout(TLKCallBack* callback);

 private:
  TLKManager() = default;
};

class TLKIntManager {
 public:
  static TLKIntManager& get();

  void RequestMultiVideoStreamerStart(const TLKRoomInfo& room, const TLKStreamParam& param,
                                      TLKValueCallBack<TLKStreamRsp>* callback);
  void RequestMultiVideoStreamerStop(const TLKRoomInfo& room, const TLKStreamParam& param,
                                     const std::vector<uint64_t>& channel_ids, TLKCallBack* callback);
  void RequestMultiVideoRecorderStart(const TLKRoomInfo& room, const TLKRecordParam& param, TLKCallBack* callback);
  void RequestMultiVideoRecorderStop(const TLKRoomInfo& room, const TLKRecordParam& param,
                                     TLKValueCallBack<std::vector<std::string>>* callback);

 private:
  TLKIntManager() = default;
};

}  // namespace talkcore
