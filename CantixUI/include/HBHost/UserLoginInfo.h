#pragma once
// The logged-in user's record, as the status manager keeps it and the login, the requests and the windows copy
// it in and out (member-wise copies). Empty fields and an open type of 0 while nobody is logged in. The web
// key and its times belong to the record too (IStatusMgrHost::put_WebKey).
#include <win/cstring.h>
#include <win/types.h>

struct UserLoginInfo {
  CString strUid;
  CString strMuid;
  CString strLoginUid;  // "login_uid"
  CString strOpenId;
  CString strOpenKey;  // the login key
  int nOpenType = 0;   // 0 or 1; 0 while nobody is logged in
  CString strSessionKey;
  CString strNick;      // without emoticon codes
  CString strFullNick;  // as the service sent it
  CString strHead;      // "head": the picture's address
  int nLevel = 0;       // "level"
  CString strLevelName;
  int nGreenLevel = 0;
  int nIsGreen = 0;
  int nIsSuper = 0;
  int nIsYear = 0;
  CString strAuthValue;  // "auth_value"
  int nSignedAnchor = 0;
  int nIsAnchor = 0;
  CString m_uin;
  CString strClientIP;
  int nUserType = 0;  // 0, 128, 256, 512 or 1024
  CString strLiveCoverPath;
  int bIsAudioLive = 0;  // non-zero for an audio-only room (the theme and cover window writes it)
  int nSupportAudio = 0;  // the room page's "iSupportAudio": non-zero offers the audio-only start
  CString strWebKey;
  ULONG ulWebKeyExpireTime = 0;             // seconds the key lives
  ULONG ulWebKeyExpireRequestInterval = 0;  // seconds after which it is renewed
  ULONG ulLastWebKeyTick = 0;               // GetTickCount of its fetch; 0: never fetched
};
