#pragma once
// Folders of this user that live outside the home: the platform's state (named objects, published windows,
// named sections) and the fresh folders programs make for themselves (a browser profile, scratch space).
//
// Another local user must not be able to read them or make them first. They lie under $XDG_RUNTIME_DIR when it
// is set and is a private folder of ours, else under "<cache>/vocora-private" ($XDG_CACHE_HOME, else
// ~/.cache), made 0700. A folder that is already there is used only when it is a real folder (no symbolic
// link) owned by this user with no access for others; any other is refused with a line on stderr and another
// name is taken. Nothing here ever trusts a guessable name in a shared folder such as /tmp.
//
// Every function may be called from any thread; the environment is read at every call.
#include <string>

namespace win {

// True when `path` is a real folder (not a link) owned by this user that nobody else may enter.
bool IsPrivateFolder(const std::string& path);

// The base every other folder here lies under ("" when none can be had).
std::string PrivateBaseFolder();

// A folder of a fixed name that every process of this user finds again: "<base>/<name>" when it is private or
// can be made; when somebody else's folder stands there, "<base>/<name>-1", "-2", ... (the same walk in every
// process). "" when none can be had.
std::string PrivateNamedFolder(const std::string& name);

// A new folder "<base>/<prefix>XXXXXX" made by mkdtemp (0700); "" on failure.
std::string MakeFreshPrivateFolder(const std::string& prefix);

// The platform's state folder: PrivateNamedFolder("vocora-platform").
std::string PlatformStateFolder();

// A random text made once per state folder and kept in it (0600): names that must live in a namespace shared
// with other users (POSIX shared memory) carry it, so another user cannot guess and take them first. "" when
// it cannot be had.
std::string PlatformNameSecret();

}  // namespace win
