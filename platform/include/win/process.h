#pragma once
// Processes, anonymous pipes and named shared memory, with the Win32 names the system's code calls.
//
// Processes are started from an argument vector with posix_spawn, never through a shell: the Windows command
// line is split by the Windows rules first. A process handle becomes signalled when the process ends; the
// children we start are reaped by one library-owned watcher thread (pidfd + poll), so no SIGCHLD handler is
// installed and a caller's own waitpid() on its own children keeps working. OpenProcess and TerminateProcess
// reach only processes of the same user.
//
// Closing handles and waiting on them is the job of CloseHandle / WaitForSingleObject (win/sync.h).
#include <win/types.h>

#include <string>
#include <string_view>
#include <vector>

// Creation flags (accepted; see CreateProcessW for what each does here).
#define DEBUG_PROCESS 0x00000001u
#define DETACHED_PROCESS 0x00000008u
#define CREATE_NEW_CONSOLE 0x00000010u
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define CREATE_NEW_PROCESS_GROUP 0x00000200u
#define CREATE_UNICODE_ENVIRONMENT 0x00000400u
#define CREATE_BREAKAWAY_FROM_JOB 0x01000000u
#define CREATE_DEFAULT_ERROR_MODE 0x04000000u
#define CREATE_NO_WINDOW 0x08000000u

#define STARTF_USESHOWWINDOW 0x00000001u
#define STARTF_USESTDHANDLES 0x00000100u

// Process access rights (SYNCHRONIZE and the standard rights are in win/types.h).
#define PROCESS_TERMINATE 0x0001u
#define PROCESS_CREATE_THREAD 0x0002u
#define PROCESS_VM_OPERATION 0x0008u
#define PROCESS_VM_READ 0x0010u
#define PROCESS_VM_WRITE 0x0020u
#define PROCESS_DUP_HANDLE 0x0040u
#define PROCESS_CREATE_PROCESS 0x0080u
#define PROCESS_SET_INFORMATION 0x0200u
#define PROCESS_QUERY_INFORMATION 0x0400u
#define PROCESS_SUSPEND_RESUME 0x0800u
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000u
#define PROCESS_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFFu)

#define HANDLE_FLAG_INHERIT 0x00000001u
#define HANDLE_FLAG_PROTECT_FROM_CLOSE 0x00000002u

typedef struct _STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// Splits `cmdLine` into an argument vector, finds the program and starts it (posix_spawn, never a shell).
// - The line is split by the Windows rules (win::CommandLineToArgv). With `appName`, that names the program and
//   the line is only the argument vector (argv[0] included, as the caller wrote it); a null line gives {appName}.
// - The program: a path with a separator ("\" counts as "/") is taken as it is (relative to our current folder);
//   a bare name is looked for in our own program's folder, then in the absolute folders of PATH. The current
//   folder is never searched for a bare name, and an unquoted path is never retried with its spaces as part of
//   the name. "Name.exe" is found as "Name" when no file of the full name exists.
// - `bInheritHandles` with STARTF_USESTDHANDLES: the three standard handles (pipe or file handles; a missing one
//   becomes /dev/null) are the child's 0, 1 and 2. No other handle reaches the child: every descriptor of the
//   library is close-on-exec whatever its inherit flag, so a pipe end cannot leak into an unrelated child.
//   Without STARTF_USESTDHANDLES the child shares our 0, 1 and 2.
// - `lpEnvironment`: a block of "NAME=value" strings ending with an empty one (wide with
//   CREATE_UNICODE_ENVIRONMENT, else bytes); null passes our environment. `lpCurrentDirectory`: the child's folder.
// - Flags: CREATE_SUSPENDED is accepted but the process runs at once (nothing here can hold a program before its
//   first instruction; the callers resume at once anyway). CREATE_NO_WINDOW, DETACHED_PROCESS and the others are
//   accepted and change nothing.
// - PROCESS_INFORMATION: hProcess (all access), hThread (a handle that is signalled with the process),
//   dwProcessId, dwThreadId (the main thread's id, which on Linux is the process id).
// Errors: ERROR_FILE_NOT_FOUND (no such program), ERROR_ACCESS_DENIED (not executable), ERROR_DIRECTORY (bad
// current folder), ERROR_INVALID_PARAMETER, ERROR_INVALID_HANDLE (a standard handle that is not a pipe or file).
BOOL CreateProcessW(LPCWSTR lpApplicationName,
                    LPWSTR lpCommandLine,
                    LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes,
                    BOOL bInheritHandles,
                    DWORD dwCreationFlags,
                    LPVOID lpEnvironment,
                    LPCWSTR lpCurrentDirectory,
                    LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);

DWORD GetCurrentProcessId();

// STILL_ACTIVE while the process runs. A child we started: its exit status; killed by TerminateProcess, the code
// given there; killed by another signal, 128 + the signal number. A process opened with OpenProcess: the code
// given to our TerminateProcess when we ended it; otherwise its exit code cannot be known on Linux, and an ended
// one gives FALSE with ERROR_NOT_SUPPORTED (never a made-up 0). Needs PROCESS_QUERY_(LIMITED_)INFORMATION.
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);

// A handle to a running process of the same user. ERROR_INVALID_PARAMETER when no such process runs (pid 0
// included), ERROR_ACCESS_DENIED when it belongs to another user. Access rights are kept per handle and checked
// by TerminateProcess and the query functions.
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);

// Ends the process at once (SIGKILL through its pidfd, so a reused pid is never hit). Needs PROCESS_TERMINATE.
// The handle becomes signalled when the process has ended; GetExitCodeProcess then gives `uExitCode`.
// GetCurrentProcess() ends this process with `uExitCode` (its low 8 bits reach a Linux parent).
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);

// Returns 0 at once: there is no input queue of another process to wait for here.
DWORD WaitForInputIdle(HANDLE hProcess, DWORD dwMilliseconds);

// Full path of the process's executable (/proc/<pid>/exe). lpdwSize: in, the buffer's size in characters; out,
// the length written. ERROR_INSUFFICIENT_BUFFER when it does not fit. Needs a query right.
BOOL QueryFullProcessImageNameW(HANDLE hProcess, DWORD dwFlags, LPWSTR lpExeName, PDWORD lpdwSize);
// Same path (hModule must be null: only the main executable is known), truncated to nSize - 1 characters;
// returns the length written, 0 on failure.
DWORD GetModuleFileNameExW(HANDLE hProcess, HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

// Handle flags. HANDLE_FLAG_INHERIT is recorded on pipe and file handles (see CreateProcessW for why it does not
// change what a child gets); other handles give ERROR_INVALID_HANDLE.
BOOL SetHandleInformation(HANDLE hObject, DWORD dwMask, DWORD dwFlags);
BOOL GetHandleInformation(HANDLE hObject, LPDWORD lpdwFlags);

// Process list.
#define TH32CS_SNAPPROCESS 0x00000002u

typedef struct tagPROCESSENTRY32W {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[MAX_PATH];
} PROCESSENTRY32W, *PPROCESSENTRY32W, *LPPROCESSENTRY32W;

// A snapshot of the running processes (TH32CS_SNAPPROCESS only; other kinds give ERROR_INVALID_PARAMETER and
// INVALID_HANDLE_VALUE). Close it with CloseHandle. szExeFile is the executable's file name as on disk (no
// ".exe" is added): compare it with win::ProcessNameMatches.
HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID);
// lppe->dwSize must be at least sizeof(PROCESSENTRY32W). ERROR_NO_MORE_FILES after the last entry.
BOOL Process32FirstW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe);
BOOL Process32NextW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe);

// Anonymous pipes. The handles are read and written with ReadFile / WriteFile (win/file.h) and closed with
// CloseHandle. nSize is a hint only. The inherit flag of `lpPipeAttributes` is recorded on both ends.
BOOL CreatePipe(PHANDLE hReadPipe, PHANDLE hWritePipe, LPSECURITY_ATTRIBUTES lpPipeAttributes, DWORD nSize);

// Named shared memory ("sections").
#define PAGE_NOACCESS 0x01u
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define PAGE_WRITECOPY 0x08u
#define SEC_COMMIT 0x08000000u

#define FILE_MAP_COPY 0x0001u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu

// A section backed by memory (hFile must be INVALID_HANDLE_VALUE: file-backed sections are not offered). With a
// name, every process of this user that names it shares it: the second creator gets the existing section (its
// size kept) with the last error ERROR_ALREADY_EXISTS. The name ("Local\" prefix dropped) never becomes a path:
// it is escaped into a per-user shm_open name, and the object is made 0600 and refused when it is not ours.
// As in Win32 the name lives while any process holds a handle or view: each holding process keeps a shared
// flock on a small file in the per-user runtime folder, which the kernel drops even on SIGKILL, so a section
// whose holders are all gone is made fresh (zeroed, new size) by the next creator.
HANDLE CreateFileMappingW(HANDLE hFile,
                          LPSECURITY_ATTRIBUTES lpAttributes,
                          DWORD flProtect,
                          DWORD dwMaximumSizeHigh,
                          DWORD dwMaximumSizeLow,
                          LPCWSTR lpName);
// The existing section of that name; ERROR_FILE_NOT_FOUND when nobody holds one.
HANDLE OpenFileMappingW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
// Maps `dwNumberOfBytesToMap` bytes (0: to the end) from the offset (a multiple of 65536). A view larger than the
// section, or write access through a read-only handle, gives ERROR_ACCESS_DENIED. A view keeps its section alive
// after the handle is closed.
LPVOID MapViewOfFile(HANDLE hFileMappingObject,
                     DWORD dwDesiredAccess,
                     DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow,
                     SIZE_T dwNumberOfBytesToMap);
// lpBaseAddress must be what MapViewOfFile returned (else ERROR_INVALID_ADDRESS).
BOOL UnmapViewOfFile(LPCVOID lpBaseAddress);
BOOL FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush);

// Splits a Windows command line into its arguments by the CommandLineToArgvW rules. The result is one block
// that LocalFree (free()) releases. An empty line gives the path of the running program as its only argument.
LPWSTR* CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs);
// The running program's command line, rebuilt once from its argument vector with Windows quoting, so that
// CommandLineToArgvW (here or in another process) gives the same vector back. Lives as long as the process.
LPCWSTR GetCommandLineW();

namespace win {

// The Windows command-line rules, as CommandLineToArgvW applies them:
// - the first argument (the program) runs to the next space or tab, or, when it starts with a quote, to the next
//   quote; backslashes in it are plain characters;
// - later arguments are split at spaces and tabs outside quotes; a quote toggles quoting and is dropped;
// - 2n backslashes before a quote give n backslashes (the quote toggles), 2n+1 give n backslashes and a literal
//   quote; backslashes not before a quote are literal;
// - inside quotes, "" gives a literal quote and ends the quoted part;
// - "" on its own is an empty argument.
// An empty line gives an empty vector.
std::vector<std::wstring> CommandLineToArgv(std::wstring_view cmdLine);
// The inverse: each argument quoted where needed so that CommandLineToArgv gives the vector back (the first one
// as a program name: quoted when it holds a space or tab, never holding a quote).
std::wstring ArgvToCommandLine(const std::vector<std::wstring>& args);

// A descriptor of ours and the number it gets in a child.
struct ChildFd {
  int fd;
  int childFd;
};
inline constexpr int kMaxChildFd = 256;

// CreateProcessW (same search, argument vector, environment, folder, standard handles and errors) that also
// places each `fds[i].fd` at `fds[i].childFd` in the child, open and without close-on-exec there. The numbers
// must be distinct, from 3 up to kMaxChildFd - 1; the given descriptors stay ours (the caller closes its copy).
// Only this child gets them: they are copied for the spawn alone, and every other descriptor from 3 on is
// closed in the child. A bad list gives ERROR_INVALID_PARAMETER.
BOOL SpawnWithFds(LPCWSTR lpApplicationName,
                  LPWSTR lpCommandLine,
                  BOOL bInheritHandles,
                  DWORD dwCreationFlags,
                  LPVOID lpEnvironment,
                  LPCWSTR lpCurrentDirectory,
                  LPSTARTUPINFOW lpStartupInfo,
                  const ChildFd* fds,
                  size_t fdCount,
                  LPPROCESS_INFORMATION lpProcessInformation);

// Starts the very file open at `fd` (read access is enough; it must be executable), never its path again, so the
// program that runs is the file that was checked, whatever the path names by then. `argv` is the child's argument
// vector (argv[0] the name it runs under); no shell. `fd` stays ours. ERROR_INVALID_PARAMETER for a bad
// descriptor or an empty vector; otherwise the errors of CreateProcessW.
BOOL SpawnOpenFile(int fd, const std::vector<std::wstring>& argv, LPPROCESS_INFORMATION lpProcessInformation);

struct ProcessInfo {
  DWORD pid = 0;
  DWORD ppid = 0;
  std::wstring exePath;  // full path, empty when it cannot be read (another user's process, kernel threads)
  std::wstring exeName;  // the executable's file name (from the command line or the kernel's name otherwise)
};
// The running processes (zombies left out), from /proc.
std::vector<ProcessInfo> ListProcesses();

// True when `exeName` names the program `wanted`, without case and without a trailing ".exe" on either side:
// ProcessNameMatches(L"vocora", L"Vocora.exe") holds.
bool ProcessNameMatches(std::wstring_view exeName, std::wstring_view wanted);

}  // namespace win
