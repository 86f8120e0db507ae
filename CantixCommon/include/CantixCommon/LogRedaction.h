#pragma once
// Secrets never reach a log output in the clear: every line the logger formats passes through here first. Texts
// that leave the process for a place other than their owner's (statistics details, technical reports) pass
// through it too.
#include <string>

namespace melodex {

// Replaces the value of each secret in `text` by "<redacted len=N md5=xxxx>" (its length in characters and the
// first 4 hexadecimal digits of the MD5 of its UTF-8 bytes), so that two lines can still be told to carry the
// same value. The names are one list, in LogRedaction.cpp:
//  - the headers "Cookie:", "Set-Cookie:", "Authorization:", "Proxy-Authorization:" hide the rest of the line;
//  - the names key, password, passwd, pwd, cookie and any name ending in "skey", "vkey", "wkey", "webkey",
//    "_key", "openkey", "sig" or "token" (p_skey, m_strVKey, session_key, the login token g_tk_openkey, userSig)
//    hide their value wherever they stand: "<name>=value", "<name> = value" and "<name>: value" (URL queries,
//    parameters, headers, members), JSON "<name>":"value" (also
//    escaped inside another JSON string as \"<name>\":\"value\") and "<name>":123. A quoted value runs to its
//    closing quote; another to "&", ";", ",", a quote, "}", "]", a backslash, a blank or the end.
// Names match without case and only as whole names (so "monkey=1" stays).
void RedactSecrets(std::wstring& text);

}  // namespace melodex
