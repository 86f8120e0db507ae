#pragma once
// Secrets never reach a log output in the clear: every line the logger formats passes through here first. Texts
// that leave the process for a place other than their owner's (statistics details, technical reports) pass
// through it too.
#include <string>

namespace melodex {

// Replaces the value of each secret in `text` by "<redacted len=N md5=xxxx>" (its length in characters and the
// first 4 hexadecimal digits of the MD5 of its UTF-8 bytes), so that two lines can still be told to carry the
// same value. Secrets:
//  - the rest of the line after the headers "Cookie:", "Set-Cookie:", "Authorization:", "Proxy-Authorization:";
//  - the value after "<name>=" or "<name>:" for the names key, skey, cookie, password, passwd, pwd and any
//    name ending in "skey", "_key" or "openkey" (p_skey, session_key, the login token g_tk_openkey): up to "&",
//    ";", ",", a quote, a blank or the end.
// Names match without case and only as whole names (so "monkey=1" stays).
void RedactSecrets(std::wstring& text);

}  // namespace melodex
