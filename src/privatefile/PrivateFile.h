#pragma once
// A file only its owner may read: saved reports can hold a password. Plain
// C++ and the operating system; POSIX and Win32 implementations beside each
// other.

namespace privfile {

// Restricts the open file behind the C runtime descriptor AFd to the current
// user, before anything is written to it. POSIX: mode 0600. Windows: a
// protected DACL (nothing inherited from the folder) with one entry that
// gives the current user full control. Returns 0 or the system's error code.
int MakeOwnerOnly(int AFd);

}  // namespace privfile
