; Per-user installer for Tavolen: no administrator rights, the program under
; %LOCALAPPDATA%\Programs\Tavolen, a Start-menu shortcut and an uninstaller
; registered for the current user. Nothing else: no service, no PATH change.
;
; Made by scripts/build-windows.sh, which defines VERSION, VERSION4,
; FILES_NSH (the portable folder's files as install and remove macros) and
; OUTFILE.
; A 64-bit installer for a 64-bit program (and Wine here has no 32-bit side).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavolen"
!include "${FILES_NSH}"

Name "Tavolen ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Tavolen"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION4}"
VIAddVersionKey "ProductName" "Tavolen"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Tavolen ${VERSION} setup"
VIAddVersionKey "CompanyName" "The Tavolen developers"
VIAddVersionKey "LegalCopyright" "The Tavolen developers"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Tavolen"
  !insertmacro TAVOLEN_INSTALL_FILES
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Tavolen.lnk" "$INSTDIR\tavolen.exe"

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "Tavolen"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "The Tavolen developers"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\tavolen.exe"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
SectionEnd

; Removes only what the installer put there, so a folder chosen by the user
; that holds other files keeps them.
Section "Uninstall"
  Delete "$SMPROGRAMS\Tavolen.lnk"
  !insertmacro TAVOLEN_REMOVE_FILES
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINST_KEY}"
SectionEnd
