// Owner-only files on Windows: a protected DACL for the current user alone.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <io.h>

#include <memory>
#include <vector>

#include "PrivateFile.h"

namespace privfile {

namespace {

struct THandleClose {
  void operator()(HANDLE AHandle) const { ::CloseHandle(AHandle); }
};

// The user the program runs as, from the process's token.
DWORD CurrentUser(std::vector<BYTE>& AUser) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return ::GetLastError();
  std::unique_ptr<void, THandleClose> hold(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return ::GetLastError();
  AUser.resize(size);
  if (!::GetTokenInformation(token, TokenUser, AUser.data(), size, &size)) return ::GetLastError();
  return 0;
}

}  // namespace

int MakeOwnerOnly(int AFd) {
  // The C runtime treats a negative descriptor as a fault of the caller.
  if (AFd < 0) return ERROR_INVALID_HANDLE;
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(AFd));
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return ERROR_INVALID_HANDLE;

  std::vector<BYTE> user;
  if (const DWORD err = CurrentUser(user)) return int(err);
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;

  const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(sid);
  std::vector<BYTE> aclBytes(aclSize);
  auto* acl = reinterpret_cast<ACL*>(aclBytes.data());
  if (!::InitializeAcl(acl, aclSize, ACL_REVISION) ||
      !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid))
    return int(::GetLastError());

  SECURITY_DESCRIPTOR sd;
  if (!::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) ||
      !::SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
    return int(::GetLastError());

  // By name: the caller's handle need not carry WRITE_DAC (Qt opens files
  // for data only), and opening for the DACL alone meets no sharing
  // conflict. SetFileSecurityW, not SetNamedSecurityInfoW: it hands the
  // protected descriptor to the file system as it is, and Wine applies it.
  DWORD n = ::GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0) return int(::GetLastError());
  std::vector<wchar_t> path(n + 1);
  n = ::GetFinalPathNameByHandleW(handle, path.data(), DWORD(path.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= path.size()) return int(::GetLastError());
  if (!::SetFileSecurityW(path.data(), DACL_SECURITY_INFORMATION, &sd)) return int(::GetLastError());
  return 0;
}

}  // namespace privfile
