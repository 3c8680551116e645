; The per-user installer: no administrator rights, everything in the player's own profile.
; scripts/dist compiles it with these defines:
;   VERSION, PUBLISHER  read from the program's version block, so they are never typed twice
;   STAGE               the folder to install (program, loader, licence notices)
;   ICON, OUTFILE       the program's icon file and the installer to write
;   SIGNER              optional: a command that signs the file named by its last argument
; Besides NSIS's own /S and /D=, it takes:
;   /NODESKTOP   no desktop shortcut
;   /UPDATE      replaces the program of an existing installation and nothing else: shortcuts,
;                folder, settings and the Installed apps entry stay as the player left them
;                (the entry's version and size follow the new program)
;   /RELAUNCH    starts the installed program when the installer ends, whatever the outcome, except
;                when the program (or another setup) still runs: a player who chose "Restart to
;                update" has the game back even when the update could not be installed
Unicode true
Target amd64-unicode  ; the default 32-bit stub does not start on 64-bit-only systems
ManifestDPIAware true
ManifestSupportedOS Win10
RequestExecutionLevel user
SetCompressor /SOLID lzma
SetDateSave off  ; no build-machine file dates inside the installer
AllowSkipFiles off

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include Sections.nsh

!define PRODUCT "Quillmarsh"
!define EXE "Quillmarsh.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define SETTINGS_PARENT "Software\PelmarGames"
!define SETTINGS_KEY "${SETTINGS_PARENT}\${PRODUCT}"  ; AutoUpdate, read by the program
!define MUTEX "Local\PelmarGames.Quillmarsh"  ; held by the program for its whole life
; Held by the program's other modes for their whole life: the self-test (which runs from the
; installed folder too) and a --diagnostics run (which reads the program's own file).
!define SELFTEST_MUTEX "${MUTEX}.SelfTest"
!define DIAGNOSTICS_MUTEX "${MUTEX}.Diagnostics"
!define APP_ID "PelmarGames.Quillmarsh"  ; the program's AppUserModelID: one taskbar button for both
; Held by the installer and the uninstaller for their whole life: one setup at a time, and the
; program neither checks for an update nor starts an installer meanwhile.
!define SETUP_MUTEX "Local\PelmarGames.Quillmarsh.Setup"
!define DATA_PARENT "$LOCALAPPDATA\PelmarGames"
!define DATA "${DATA_PARENT}\${PRODUCT}"
; New files are unpacked beside the installed ones (the same volume, so moves are renames) and
; the old ones moved aside, so that a failure anywhere leaves the old installation whole.
!define STAGING ".update"
!define PREVIOUS ".previous"
!define SILENT_WAIT_SECONDS 10
; Exit statuses besides NSIS's own 0 (done) and 1 (cancelled by the player).
!define EXIT_REFUSED 2

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

Var updateOnly      ; 1: /UPDATE over an existing installation
Var relaunch        ; 1: /RELAUNCH
Var keepAutoUpdate  ; 1: the player's AutoUpdate value stays untouched

!ifdef SIGNER
  !finalize '${SIGNER} "%1"' = 0
!endif

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_UNCOMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

; The program's four languages; the pages follow the display language, English otherwise.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Thai"
!insertmacro MUI_LANGUAGE "Japanese"
!insertmacro MUI_LANGUAGE "SimpChinese"
!include "${__FILEDIR__}\texts.nsh"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "© ${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
; The program runs an update only when the version block says it is this product's installer.
; The uninstaller is made from the same stub with the same block: scripts/dist renames it there.
VIAddVersionKey /LANG=${LANG_ENGLISH} "OriginalFilename" "${PRODUCT}-${VERSION}-setup.exe"
!uninstfinalize '${UNINSTALLER_FINALIZE} "%1"' = 0

; The top-level entries of STAGE, written by scripts/dist: `!insertmacro shipped "<name>"` each.
!include "${STAGE}.nsh"

; Sets $0 to 1 while the program runs in any of its modes, else 0.
!macro programRunning
  StrCpy $0 0
  !insertmacro mutexExists "${MUTEX}"
  !insertmacro mutexExists "${SELFTEST_MUTEX}"
  !insertmacro mutexExists "${DIAGNOSTICS_MUTEX}"
!macroend
!macro mutexExists name
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${name}") p .r2'
  ${If} $2 P<> 0
    System::Call 'kernel32::CloseHandle(p r2)'
    StrCpy $0 1
  ${EndIf}
!macroend

; Waits until no copy of the program runs: the player is asked to close it (Retry / Cancel);
; a silent run waits a bounded time. Gives up with EXIT_REFUSED before anything is changed, and
; starts nothing: the program would still be running.
!macro waitUntilClosed un
Function ${un}waitUntilClosed
  StrCpy $1 0
  ${Do}
    !insertmacro programRunning
    ${If} $0 = 0
      Return
    ${EndIf}
    ${If} ${Silent}
      ${If} $1 >= ${SILENT_WAIT_SECONDS}
        SetErrorLevel ${EXIT_REFUSED}
        Quit
      ${EndIf}
      Sleep 1000
      IntOp $1 $1 + 1
    ${ElseIf} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(running)" IDCANCEL`
      SetErrorLevel ${EXIT_REFUSED}
      Quit
    ${EndIf}
  ${Loop}
FunctionEnd
!macroend
!insertmacro waitUntilClosed ""
!insertmacro waitUntilClosed "un."

; One setup at a time: an installer or uninstaller that finds another one running ends with
; EXIT_REFUSED (after a box, unless silent) before it changes anything, and starts nothing: the
; other setup owns the folder now. The mutex is never closed: it goes when this process ends.
!macro oneSetupAtATime un
Function ${un}oneSetupAtATime
  System::Call 'kernel32::CreateMutexW(p 0, i 0, w "${SETUP_MUTEX}") p .r0 ?e'
  Pop $1  ; the call's last error
  ${If} $1 = 183  ; ERROR_ALREADY_EXISTS
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(anotherSetup)" /SD IDOK
    SetErrorLevel ${EXIT_REFUSED}
    Quit
  ${EndIf}
FunctionEnd
!macroend
!insertmacro oneSetupAtATime ""
!insertmacro oneSetupAtATime "un."

; Gives up with EXIT_REFUSED once nothing is changed any more. With /RELAUNCH the installed
; program starts first: the player chose "Restart to update" and gets the game back as it was.
Function refuse
  ${If} $relaunch = 1
    Call relaunchInstalled
  ${EndIf}
  SetErrorLevel ${EXIT_REFUSED}
  Quit
FunctionEnd

; Moves every entry of the staging folder into INSTDIR, the installed one of the same name aside
; first. On any failure puts everything back as it was and answers "failed" on the stack.
Function replaceInstalled
  CreateDirectory "$INSTDIR\${PREVIOUS}"
  StrCpy $R2 ""
  FindFirst $R0 $R1 "$INSTDIR\${STAGING}\*"
  ${DoWhile} $R1 != ""
    ${If} $R1 != "."
    ${AndIf} $R1 != ".."
      ; Each test of the error flag clears it: one test per step.
      ClearErrors
      ${If} ${FileExists} "$INSTDIR\$R1"
        Rename "$INSTDIR\$R1" "$INSTDIR\${PREVIOUS}\$R1"
      ${EndIf}
      ${If} ${Errors}
        StrCpy $R2 "failed"
      ${Else}
        Rename "$INSTDIR\${STAGING}\$R1" "$INSTDIR\$R1"
        ${If} ${Errors}
          StrCpy $R2 "failed"
        ${EndIf}
      ${EndIf}
      ${If} $R2 == "failed"
        ${Break}
      ${EndIf}
    ${EndIf}
    FindNext $R0 $R1
  ${Loop}
  FindClose $R0
  ${If} $R2 == "failed"
    ; New entries that made it in go back to staging, the old ones return.
    FindFirst $R0 $R1 "$INSTDIR\${PREVIOUS}\*"
    ${DoWhile} $R1 != ""
      ${If} $R1 != "."
      ${AndIf} $R1 != ".."
        Rename "$INSTDIR\$R1" "$INSTDIR\${STAGING}\$R1"
        Rename "$INSTDIR\${PREVIOUS}\$R1" "$INSTDIR\$R1"
      ${EndIf}
      FindNext $R0 $R1
    ${Loop}
    FindClose $R0
    RMDir "$INSTDIR\${PREVIOUS}"  ; kept, with whatever could not go back, rather than lost
  ${Else}
    RMDir /r "$INSTDIR\${PREVIOUS}"
  ${EndIf}
  RMDir /r "$INSTDIR\${STAGING}"
  Push $R2
FunctionEnd

Section "${PRODUCT}" secProgram
  SectionIn RO
  Call waitUntilClosed
  RMDir /r "$INSTDIR\${STAGING}"  ; left by a run that was cut off
  RMDir /r "$INSTDIR\${PREVIOUS}"
  ClearErrors
  SetOutPath "$INSTDIR\${STAGING}"
  File /r "${STAGE}\*"
  WriteUninstaller "$INSTDIR\${STAGING}\${UNINSTALLER}"
  SetOutPath "$INSTDIR"  ; a folder in use as the working folder cannot be removed
  ${If} ${Errors}
    Push "failed"
  ${Else}
    Call replaceInstalled
  ${EndIf}
  Pop $0
  ${If} $0 == "failed"
    RMDir /r "$INSTDIR\${STAGING}"
    RMDir "$INSTDIR"  ; only if this run created it
    MessageBox MB_OK|MB_ICONSTOP "$(notReplaced)" /SD IDOK
    Call refuse
  ${EndIf}

  ${If} $updateOnly != 1  ; an update leaves the player's shortcuts alone, removed ones too
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}"
    Push "$SMPROGRAMS\${PRODUCT}.lnk"
    Call setAppId
  ${EndIf}

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" $0
SectionEnd

; Writes the program's AppUserModelID into a shortcut (the path on the stack), so that the
; window started from it, or pinned, shares the program's taskbar button. CreateShortcut cannot,
; so through the shell's own objects: the link (IShellLinkW), its file (IPersistFile, Load 5 and
; Save 6) and its properties (IPropertyStore, SetValue 6 and Commit 7). A step that fails leaves
; the shortcut as it was: it still starts the program.
Function setAppId
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, \
      g "{000214F9-0000-0000-C000-000000000046}", *p .r1) i .r2'
  ${If} $2 = 0
    System::Call '$1->0(g "{0000010b-0000-0000-C000-000000000046}", *p .r3) i .r2'
    ${If} $2 = 0
      System::Call '$3->5(w r0, i 2) i .r2'  ; STGM_READWRITE
      ${If} $2 = 0
        System::Call '$1->0(g "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}", *p .r4) i .r2'
        ${If} $2 = 0
          ; PKEY_AppUserModel_ID, and a PROPVARIANT of type VT_LPWSTR (31) holding the ID
          System::Call '*(&g16 "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}", i 5) p .r5'
          System::Call '*(&w64 "${APP_ID}") p .r7'
          System::Call '*(&i2 31, &i2 0, &i2 0, &i2 0, p r7, p 0) p .r6'
          System::Call '$4->6(p r5, p r6) i .r2'
          ${If} $2 = 0
            System::Call '$4->7() i .r2'
            ${If} $2 = 0
              System::Call '$3->6(p 0, i 1) i .r2'
            ${EndIf}
          ${EndIf}
          System::Free $5
          System::Free $6
          System::Free $7
          System::Call '$4->2()'
        ${EndIf}
      ${EndIf}
      System::Call '$3->2()'
    ${EndIf}
    System::Call '$1->2()'
  ${EndIf}
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

Section "$(desktopShortcut)" secDesktop
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\${EXE}"
  Push "$DESKTOP\${PRODUCT}.lnk"
  Call setAppId
SectionEnd

Section "-declinedDesktopShortcut"
  ${IfNot} ${SectionIsSelected} ${secDesktop}
  ${AndIf} $updateOnly != 1
    Delete "$DESKTOP\${PRODUCT}.lnk"  ; unticked on an upgrade: the old one goes too
  ${EndIf}
SectionEnd

; Written either way, 1 included although the program takes a missing value as on: the value then
; records the player's choice, which a later silent install keeps, and shows players and
; administrators the setting to change.
Section "$(autoUpdate)" secAutoUpdate
  ${If} $keepAutoUpdate != 1
    WriteRegDWORD HKCU "${SETTINGS_KEY}" "AutoUpdate" 1
  ${EndIf}
SectionEnd

Section "-declinedAutoUpdate"
  ${IfNot} ${SectionIsSelected} ${secAutoUpdate}
  ${AndIf} $keepAutoUpdate != 1
    WriteRegDWORD HKCU "${SETTINGS_KEY}" "AutoUpdate" 0
  ${EndIf}
SectionEnd

Function .onInit
  ${GetParameters} $R4
  ClearErrors
  ${GetOptions} $R4 "/RELAUNCH" $R1
  ${IfNot} ${Errors}
    StrCpy $relaunch 1
  ${EndIf}
  Call oneSetupAtATime
  ; An upgrade keeps the player's choice of a desktop shortcut; /NODESKTOP declines it.
  ReadRegStr $R0 HKCU "${UNINST_KEY}" "DisplayVersion"
  StrCpy $R3 $R0  ; the installed version, if any
  ${If} $R0 != ""
    ${VersionCompare} $R0 "${VERSION}" $R1
    ${If} $R1 = 1
    ${AndIfNot} ${Cmd} `MessageBox MB_YESNO|MB_ICONQUESTION "$(downgrade)" /SD IDNO IDYES`
      Call refuse
    ${EndIf}
    ${IfNot} ${FileExists} "$DESKTOP\${PRODUCT}.lnk"
      !insertmacro UnselectSection ${secDesktop}
    ${EndIf}
  ${EndIf}
  ClearErrors
  ${GetOptions} $R4 "/NODESKTOP" $R1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${secDesktop}
  ${EndIf}
  ; With nothing installed, /UPDATE is a plain install: there is no choice of the player's to keep.
  ClearErrors
  ${GetOptions} $R4 "/UPDATE" $R1
  ${IfNot} ${Errors}
  ${AndIf} $R3 != ""
    StrCpy $updateOnly 1
    !insertmacro UnselectSection ${secDesktop}  ; neither made nor removed: see -declinedDesktopShortcut
  ${EndIf}
  ; The page shows the player's earlier choice; a silent run, which asked nothing, keeps it as is
  ; and writes the default only where there is none yet.
  ClearErrors
  ReadRegDWORD $R1 HKCU "${SETTINGS_KEY}" "AutoUpdate"
  ${IfNot} ${Errors}
    ${If} $R1 = 0
      !insertmacro UnselectSection ${secAutoUpdate}
    ${EndIf}
    ${If} ${Silent}
    ${OrIf} $updateOnly = 1
      StrCpy $keepAutoUpdate 1
    ${EndIf}
  ${EndIf}
FunctionEnd

; The program starts with the installer's own token: the installer asks for no elevation, and the
; program that starts it for an update runs as the player, so this is the player's, un-elevated.
Function .onInstSuccess
  ${If} $relaunch = 1
    Call relaunchInstalled
  ${EndIf}
FunctionEnd

Function relaunchInstalled
  ${If} ${FileExists} "$INSTDIR\${EXE}"
    Exec '"$INSTDIR\${EXE}"'
  ${EndIf}
FunctionEnd

; Removes an installed entry of the stage, file or folder.
!macro shipped name
  Delete "$INSTDIR\${name}"
  RMDir /r "$INSTDIR\${name}"
!macroend

Section "un.${PRODUCT}"
  SectionIn RO
  Call un.waitUntilClosed
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  !insertmacro shippedEntries
  RMDir /r "$INSTDIR\${STAGING}"
  RMDir /r "$INSTDIR\${PREVIOUS}"
  Delete "$INSTDIR\${UNINSTALLER}"
  SetOutPath "$TEMP"
  RMDir "$INSTDIR"  ; kept when the player put files of their own in it
  DeleteRegKey HKCU "${UNINST_KEY}"
  DeleteRegValue HKCU "${SETTINGS_KEY}" "AutoUpdate"
  DeleteRegKey /ifempty HKCU "${SETTINGS_KEY}"
  DeleteRegKey /ifempty HKCU "${SETTINGS_PARENT}"
SectionEnd

!define DATA_REMOVAL_TRIES 20  ; half a second apart: up to 10 seconds

Section /o "un.$(removeData)" secRemoveData
  ; The browser's processes can hold files of the profile for a few seconds after the program
  ; has closed: try again rather than leave half of it.
  StrCpy $1 1
  ${Do}
    RMDir /r "${DATA}"
    ${IfNot} ${FileExists} "${DATA}\*.*"
    ${OrIf} $1 >= ${DATA_REMOVAL_TRIES}
      ${Break}
    ${EndIf}
    Sleep 500
    IntOp $1 $1 + 1
  ${Loop}
  RMDir "${DATA_PARENT}"  ; only when no other program of the maker keeps data there
SectionEnd

Function un.onInit
  Call un.oneSetupAtATime
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/PURGE" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${secRemoveData}
  ${EndIf}
FunctionEnd
