// Preloaded into the SOCKS server of a test: makes one user (VOCORA_PEER_USER, password VOCORA_PEER_PASSWORD)
// known to getpwnam/getspnam inside that server only, so username authentication works without a system account.
// Every other name goes to the C library as usual.
#define _GNU_SOURCE
#include <crypt.h>
#include <dlfcn.h>
#include <pwd.h>
#include <shadow.h>
#include <stdlib.h>
#include <string.h>

static int IsPeerUser(const char* name) {
  const char* user = getenv("VOCORA_PEER_USER");
  return user && name && strcmp(user, name) == 0;
}

static char* PeerHash(void) {
  static char hash[256];
  static struct crypt_data data;
  if (!hash[0]) {
    const char* password = getenv("VOCORA_PEER_PASSWORD");
    const char* h = crypt_r(password ? password : "", "$6$vocorapeer$", &data);
    if (h && h[0] != '*')
      strncpy(hash, h, sizeof(hash) - 1);
  }
  return hash;
}

struct passwd* getpwnam(const char* name) {
  if (IsPeerUser(name) && PeerHash()[0]) {
    static struct passwd pw;
    pw.pw_name = getenv("VOCORA_PEER_USER");
    pw.pw_passwd = PeerHash();
    pw.pw_uid = 65534;
    pw.pw_gid = 65534;
    pw.pw_gecos = (char*)"";
    pw.pw_dir = (char*)"/nonexistent";
    pw.pw_shell = (char*)"/usr/sbin/nologin";
    return &pw;
  }
  struct passwd* (*next)(const char*) = (struct passwd * (*)(const char*)) dlsym(RTLD_NEXT, "getpwnam");
  return next ? next(name) : NULL;
}

struct spwd* getspnam(const char* name) {
  if (IsPeerUser(name) && PeerHash()[0]) {
    static struct spwd sp;
    sp.sp_namp = getenv("VOCORA_PEER_USER");
    sp.sp_pwdp = PeerHash();
    sp.sp_lstchg = -1;
    sp.sp_min = -1;
    sp.sp_max = -1;
    sp.sp_warn = -1;
    sp.sp_inact = -1;
    sp.sp_expire = -1;
    return &sp;
  }
  struct spwd* (*next)(const char*) = (struct spwd * (*)(const char*)) dlsym(RTLD_NEXT, "getspnam");
  return next ? next(name) : NULL;
}
