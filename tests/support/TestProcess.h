#pragma once
// Ending a child the hard way, as a crash would, on POSIX and Windows.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#endif

inline void KillProcess(long APid) {
#ifdef _WIN32
  HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(APid));
  if (h) {
    ::TerminateProcess(h, 9);
    ::CloseHandle(h);
  }
#else
  ::kill(static_cast<pid_t>(APid), SIGKILL);
#endif
}

// The process has ended: on POSIX also reaped (a zombie still counts), on
// Windows signalled (its object may live on while a handle is open).
inline bool ProcessGone(long APid) {
#ifdef _WIN32
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(APid));
  if (!h) return true;
  const bool ended = ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  ::CloseHandle(h);
  return ended;
#else
  return ::kill(static_cast<pid_t>(APid), 0) != 0 && errno == ESRCH;
#endif
}
