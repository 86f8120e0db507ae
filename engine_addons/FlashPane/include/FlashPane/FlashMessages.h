#pragma once
// The messages the Flash pane control and its host service exchange over one render channel: identifier first,
// then the fields in the order given, each written with the channel's WriteSerialize. Every message is built on
// the sender's stack and written by the channel's Send before it returns, so the strings it points at only
// need to live that long.
#include <PaintService/PaintService.h>

// Control to service.
#define FLASHMSG_SETSIZE 0x10008u
#define FLASHMSG_SETMOVIE 0x10009u
#define FLASHMSG_SETTRANSPARENT 0x1000Au
#define FLASHMSG_PLAY 0x1000Bu
#define FLASHMSG_STOP 0x1000Cu
#define FLASHMSG_LOADMOVIE 0x1000Du
#define FLASHMSG_TGOTOLABEL 0x1000Eu
#define FLASHMSG_TPLAY 0x1000Fu
#define FLASHMSG_SETVARIABLE 0x10010u
#define FLASHMSG_CALLFUNCTION 0x10011u
#define FLASHMSG_SETSCALE 0x10012u
#define FLASHMSG_SETSALIGN 0x10013u
#define FLASHMSG_ENABLEDRAW 0x10014u
#define FLASHMSG_SETALLOWSCRIPTACCESS 0x10015u
#define FLASHMSG_SETALLOWNETWORKING 0x10016u
// FLASHMSG_WINDOWMESSAGE (0x1024) is written by the client stub's PostWindowMessage.

// Service to control. FLASHMSG_PAINTED (0x102A) is consumed by the client stub.
#define FLASHMSG_FSCOMMAND 0x1001Au
#define FLASHMSG_FLASHCALL 0x1001Bu
#define FLASHMSG_SETCURSOR 0x1001Cu

// A message without fields.
class CFlashMsgEmpty : public CRenderMessage {
 public:
  explicit CFlashMsgEmpty(unsigned int id) : id_(id) {}
  void Write(CRenderWriter* writer) const override;

 private:
  unsigned int id_;
};

// One int (FLASHMSG_SETTRANSPARENT, FLASHMSG_ENABLEDRAW).
class CFlashMsgInt : public CRenderMessage {
 public:
  CFlashMsgInt(unsigned int id, int value) : id_(id), value_(value) {}
  void Write(CRenderWriter* writer) const override;

 private:
  unsigned int id_;
  int value_;
};

// One long (FLASHMSG_SETCURSOR).
class CFlashMsgLong : public CRenderMessage {
 public:
  CFlashMsgLong(unsigned int id, long value) : id_(id), value_(value) {}
  void Write(CRenderWriter* writer) const override;

 private:
  unsigned int id_;
  long value_;
};

// One wide string (movie, target, request, scale, alignment, the two access settings, FlashCall).
class CFlashMsgString : public CRenderMessage {
 public:
  CFlashMsgString(unsigned int id, const wchar_t* value) : id_(id), value_(value) {}
  void Write(CRenderWriter* writer) const override;

 private:
  unsigned int id_;
  const wchar_t* value_;
};

// Two wide strings (FLASHMSG_TGOTOLABEL, FLASHMSG_SETVARIABLE, FLASHMSG_FSCOMMAND).
class CFlashMsgTwoStrings : public CRenderMessage {
 public:
  CFlashMsgTwoStrings(unsigned int id, const wchar_t* first, const wchar_t* second)
      : id_(id), first_(first), second_(second) {}
  void Write(CRenderWriter* writer) const override;

 private:
  unsigned int id_;
  const wchar_t* first_;
  const wchar_t* second_;
};

// FLASHMSG_SETSIZE: SIZE size; int transparent.
class CFlashMsgSetSize : public CRenderMessage {
 public:
  CFlashMsgSetSize(SIZE size, int transparent) : size_(size), transparent_(transparent) {}
  void Write(CRenderWriter* writer) const override;

 private:
  SIZE size_;
  int transparent_;
};

// FLASHMSG_LOADMOVIE: int layer; wide string URL.
class CFlashMsgLoadMovie : public CRenderMessage {
 public:
  CFlashMsgLoadMovie(int layer, const wchar_t* url) : layer_(layer), url_(url) {}
  void Write(CRenderWriter* writer) const override;

 private:
  int layer_;
  const wchar_t* url_;
};

// FLASHMSG_PAINTED: SIZE surface size.
class CFlashMsgPainted : public CRenderMessage {
 public:
  explicit CFlashMsgPainted(SIZE size) : size_(size) {}
  void Write(CRenderWriter* writer) const override;

 private:
  SIZE size_;
};
