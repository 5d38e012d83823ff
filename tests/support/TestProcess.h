#pragma once
// Ending a child the hard way, as a crash would, on POSIX and Windows.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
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
