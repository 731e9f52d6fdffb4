; The per-user installer of both programs. The build defines VERSION, OUTFILE, SERVICE_EXE, SETUP_EXE,
; HELPER_EXE and ICON (installer/package.cmake), and SIGN for a signed release (scripts/release).
;
;   QuillaneSetup-<version>.exe [/S] [/URL=https://host/path/ /PASSPHRASE=... /IV=<32 hex digits> /SOURCE=...]
;                               [/START] [/D=<folder> | "/D=<folder>"]
;
; The deployment settings come from the command line, else from a deployment.json beside the installer, else
; from the installed one of an earlier version, else (interactive only) from a page. install_helper.exe,
; unpacked to the temporary plug-ins folder and never installed, reads the whole command line, checks the
; values with the programs' own rule and writes the file; NSIS's option parser would end a URL at its first
; "/", NSIS keeps only 1,024 characters of its command line and ignores a quoted /D=, and FileWrite escapes
; nothing. The helper also decides whether a folder may be installed into, protects one outside the
; profile, and ends the running programs.

Unicode true
; The 32-bit stub does not run under a 64-bit-only Wine, and the programs are 64-bit anyway.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifdef SIGN
  ; SIGN FILE signs FILE in place: the uninstaller before it is packed (the installed uninstall.exe is that
  ; very file), the installer once it is written. A failure stops the build.
  !uninstfinalize '"${SIGN}" "%1"' = 0
  !finalize '"${SIGN}" "%1"' = 0
!endif

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "nsDialogs.nsh"
!include "start_program.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillane"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define STARTUP_APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"

Name "Quillane"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Quillane"
; An upgrade goes where the earlier version is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Quillane ${VERSION}"
VIProductVersion "${NUMERIC_VERSION}"
VIAddVersionKey "ProductName" "Quillane"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Quillane installer"
VIAddVersionKey "CompanyName" "Quillane"
VIAddVersionKey "LegalCopyright" "Quillane"

Var DeployAction        ; write (the staged file), keep (the installed one) or ask (the page)
Var ServiceWasRunning
Var FolderCreated
Var ServiceStarted
Var UrlField
Var PassphraseField
Var IvField
Var SourceField

!define MUI_ABORTWARNING
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE FolderPageLeave
!insertmacro MUI_PAGE_DIRECTORY
Page custom DeploymentPage DeploymentPageLeave
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start Quillane now"
!define MUI_FINISHPAGE_RUN_FUNCTION StartPrograms
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Which of Refuse, StartProgram the macros call: the installer's (""), or the uninstaller's in its section.
!define UN ""
!insertmacro StartProgramFunction ""
!insertmacro StartProgramFunction "un."

; The helper's inputs travel in the environment: no quoting to get wrong, whatever the values hold.
!macro SetEnv NAME VALUE
  StrCpy $9 "${VALUE}"
  System::Call 'kernel32::SetEnvironmentVariable(t "${NAME}", t r9)'
!macroend

; Every program this installer starts inherits its environment: nothing of the settings, the passphrase
; least of all, may stay in it.
!macro ClearEnv
  !insertmacro ClearEnvName QUILLANE_SETUP_COMMAND_LINE
  !insertmacro ClearEnvName QUILLANE_SETUP_BESIDE
  !insertmacro ClearEnvName QUILLANE_SETUP_INSTALLED
  !insertmacro ClearEnvName QUILLANE_SETUP_STAGED
  !insertmacro ClearEnvName QUILLANE_SETUP_SILENT
  !insertmacro ClearEnvName QUILLANE_SETUP_URL
  !insertmacro ClearEnvName QUILLANE_SETUP_PASSPHRASE
  !insertmacro ClearEnvName QUILLANE_SETUP_IV
  !insertmacro ClearEnvName QUILLANE_SETUP_SOURCE
  !insertmacro ClearEnvName QUILLANE_SETUP_FOLDER
  !insertmacro ClearEnvName QUILLANE_SETUP_WAIT_PID
  !insertmacro ClearEnvName QUILLANE_SETUP_REPLY
!macroend
!macro ClearEnvName NAME
  System::Call 'kernel32::SetEnvironmentVariable(t "${NAME}", p 0)'
!macroend

; The whole command line, straight from the process to the helper's environment: NSIS's own copy and its
; strings keep 1,024 characters, and a cut passphrase or a lost /IV= is worse than a refusal.
!macro SetCommandLineEnv
  System::Call 'kernel32::GetCommandLineW() p .r9'
  System::Call 'kernel32::SetEnvironmentVariableW(w "QUILLANE_SETUP_COMMAND_LINE", p r9)'
  StrCpy $9 ""
!macroend

; Runs the helper in mode MODE: its exit code in $1, its one output line in $2; or "refused" in $1 and
; Windows' reason in $2 when it would not start ("noanswer" when it never answered). Its answer (code and line) is in a file it writes once its
; work is done: a run that Wine ended without one (seen under load: code 1 and nothing written) is no
; answer, and the helper (whose every mode may run again) is started again, up to three times.
!macro RunHelper MODE
  !insertmacro SetEnv QUILLANE_SETUP_REPLY "$PLUGINSDIR\reply.txt"
  StrCpy $R9 0
  ${Do}
    Delete "$PLUGINSDIR\reply.txt"
    StrCpy $R0 "$PLUGINSDIR\install_helper.exe"
    StrCpy $R1 "${MODE}"
    StrCpy $R2 "the installer's helper"
    Call ${UN}StartProgram
    ${If} $1 == refused
      !if "${UN}" == "un."
        StrCpy $2 "Cannot uninstall: $2"
      !else
        StrCpy $2 "Cannot install: $2"
      !endif
      ${Break}
    ${EndIf}
    ClearErrors
    FileOpen $R0 "$PLUGINSDIR\reply.txt" r
    ${IfNot} ${Errors}
      FileReadUTF16LE $R0 $1
      FileReadUTF16LE $R0 $2
      FileClose $R0
      !insertmacro TrimLineEnds $1
      ${Break}
    ${EndIf}
    IntOp $R9 $R9 + 1
    ${If} $R9 >= 3
      !if "${UN}" == "un."
        StrCpy $2 "Cannot uninstall: the installer's helper ended three times without an answer (exit code $1)"
      !else
        StrCpy $2 "Cannot install: the installer's helper ended three times without an answer (exit code $1)"
      !endif
      StrCpy $1 noanswer
      ${Break}
    ${EndIf}
  ${Loop}
  !insertmacro ClearEnv
  StrCpy $9 ""
  !insertmacro TrimLineEnds $2
!macroend
!macro TrimLineEnds VAR
  ${Do}
    StrCpy $9 ${VAR} 1 -1
    ${If} $9 == "$\n"
    ${OrIf} $9 == "$\r"
      StrCpy ${VAR} ${VAR} -1
    ${Else}
      ${Break}
    ${EndIf}
  ${Loop}
!macroend

; Ends the running copies of both programs, asked first and by force only after a few seconds: their files
; are locked while they run, and a second service would hold the same PC's relay connection. A copy that
; will not end stops the install (or uninstall) before anything is replaced; interactively the user may
; close it and try again. $1 is 0 when the service was running.
!macro StopPrograms
  ${Do}
    !insertmacro RunHelper stop
    ${If} $1 == 0
    ${OrIf} $1 == 1
      ${Break}
    ${EndIf}
    ${If} $2 == ""
      StrCpy $2 "Cannot go on: the installer's helper ended with code $1 and said nothing"
    ${EndIf}
    DetailPrint "$2"
    ${IfNot} ${Silent}
      MessageBox MB_ICONEXCLAMATION|MB_RETRYCANCEL "$2" IDRETRY stop_retry
      StrCpy $1 shown
    ${EndIf}
    Call ${UN}Refuse
    stop_retry:
  ${Loop}
!macroend

; The line in $2 on standard error: a silent run's only voice, when its caller redirected it.
!macro SayOnStdErr
  System::Call 'kernel32::GetStdHandle(i -12) p .r3'
  StrCpy $4 "$2$\r$\n"
  System::Call 'kernel32::lstrlenA(m r4) i .r5'
  System::Call 'kernel32::WriteFile(p r3, m r4, i r5, *i .r6, p 0)'
!macroend

; Starts a program of the install folder, in that folder, as the Run key would: with no standard handles.
; The files are in place by then: a program that does not start is said (why, in Windows' words), and the
; install stands.
!macro Launch EXE
  !insertmacro SetEnv QUILLANE_SETUP_FOLDER "$INSTDIR"
  !insertmacro RunHelper "launch ${EXE}"
  ${If} $1 != 0
    DetailPrint "$2"
    !insertmacro SayOnStdErr
    MessageBox MB_ICONEXCLAMATION|MB_OK "$2" /SD IDOK
  ${EndIf}
!macroend

; A file still locked by a copy that could not be ended (or an uninstaller only just ended) can be renamed,
; though not replaced or deleted.
!macro MakeWayFor NAME
  Delete "$INSTDIR\${NAME}.old"
  ClearErrors
  Delete "$INSTDIR\${NAME}"
  ${If} ${Errors}
    Rename "$INSTDIR\${NAME}" "$INSTDIR\${NAME}.old"
    Delete /REBOOTOK "$INSTDIR\${NAME}.old"
  ${EndIf}
!macroend
!macro ReplaceFile NAME SOURCE
  !insertmacro MakeWayFor "${NAME}"
  File "/oname=${NAME}" "${SOURCE}"
!macroend

; Stops the installer (or uninstaller) with the message in $2: on standard error (a silent run's only voice,
; when its caller redirected it), in a box unless silent or already shown, and with a non-zero exit code.
; Nothing is replaced or removed yet.
!macro RefuseFunction UN
Function ${UN}Refuse
  ${If} $2 == ""
    StrCpy $2 "Cannot install: the installer's helper ended with code $1 and said nothing"
  ${EndIf}
  !insertmacro SayOnStdErr
  ${If} $1 != "shown"
    MessageBox MB_ICONSTOP|MB_OK "$2" /SD IDOK
  ${EndIf}
  ${If} $FolderCreated == 1
    RMDir "$INSTDIR"
  ${EndIf}
  SetErrorLevel 2
  Quit
FunctionEnd
!macroend
!insertmacro RefuseFunction ""
!insertmacro RefuseFunction "un."

; Whether $INSTDIR may be installed into: new, empty, or ours, and the user's one installation. $1 is 0
; when it may, else $2 says why.
!macro CheckFolder
  !insertmacro SetEnv QUILLANE_SETUP_FOLDER "$INSTDIR"
  !insertmacro RunHelper folder
!macroend

; The folder and the silent flag as the whole command line gives them: a quoted "/D=C:\Shop Programs" (as
; deployment tools pass it) or any option past NSIS's 1,024 characters.
Function ReadCommandLine
  !insertmacro SetCommandLineEnv
  !insertmacro RunHelper options
  ${If} $1 != 0
  ${AndIf} $1 != 1
    Call Refuse
  ${EndIf}
  ${If} $1 == 1
    SetSilent silent
  ${EndIf}
  ${If} $2 != ""
    StrCpy $INSTDIR $2
  ${EndIf}
FunctionEnd

Function FolderPageLeave
  !insertmacro CheckFolder
  ${If} $1 != 0
    MessageBox MB_ICONEXCLAMATION|MB_OK "$2"
    Abort
  ${EndIf}
FunctionEnd

; Sets $DeployAction from the command line, the file beside the installer and the installed file, or stops.
Function DecideDeployment
  !insertmacro SetCommandLineEnv
  !insertmacro SetEnv QUILLANE_SETUP_BESIDE "$EXEDIR\deployment.json"
  !insertmacro SetEnv QUILLANE_SETUP_INSTALLED "$INSTDIR\deployment.json"
  !insertmacro SetEnv QUILLANE_SETUP_STAGED "$PLUGINSDIR\deployment.json"
  ${If} ${Silent}
    !insertmacro SetEnv QUILLANE_SETUP_SILENT 1
  ${EndIf}
  !insertmacro RunHelper deployment
  ${Select} $1
    ${Case} 0
      StrCpy $DeployAction write
    ${Case} 1
      StrCpy $DeployAction keep
    ${Case} 2
      StrCpy $DeployAction ask
    ${CaseElse}
      Call Refuse
  ${EndSelect}
FunctionEnd

Function .onInit
  SetShellVarContext current
  ; Held until this installer ends: the tidy-up of an uninstall just before (install_helper tidy) leaves
  ; alone a folder that an installer of ours is writing. One per user, by the name GetUserNameW gives.
  System::Call 'advapi32::GetUserNameW(w .r0, *i ${NSIS_MAX_STRLEN}) i .r1'
  StrCpy $1 "Local\Quillane.Installer.$0"
  System::Call 'kernel32::CreateMutexW(p 0, i 0, w r1) p .r0'
  InitPluginsDir
  File "/oname=$PLUGINSDIR\install_helper.exe" "${HELPER_EXE}"
  Call ReadCommandLine
  ; A silent install has no pages: it decides here, before anything is written. An interactive one decides
  ; once the folder is chosen.
  ${If} ${Silent}
    !insertmacro CheckFolder
    ${If} $1 != 0
      Call Refuse
    ${EndIf}
    Call DecideDeployment
  ${EndIf}
FunctionEnd

Function DeploymentPage
  Call DecideDeployment
  ${If} $DeployAction != ask
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Deployment settings" "The web service settings that your operator gave you."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 20u "Quillane needs these four values to reach your web service. They are stored in deployment.json in the install folder."
  Pop $0
  ${NSD_CreateLabel} 0 30u 28% 12u "Web service URL"
  Pop $0
  ${NSD_CreateText} 30% 28u 70% 12u "https://"
  Pop $UrlField
  ${NSD_CreateLabel} 0 50u 28% 12u "Passphrase"
  Pop $0
  ${NSD_CreatePassword} 30% 48u 70% 12u ""
  Pop $PassphraseField
  ${NSD_CreateLabel} 0 70u 28% 12u "IV (32 hex digits)"
  Pop $0
  ${NSD_CreateText} 30% 68u 70% 12u ""
  Pop $IvField
  ${NSD_CreateLabel} 0 90u 28% 12u "Source"
  Pop $0
  ${NSD_CreateText} 30% 88u 70% 12u ""
  Pop $SourceField
  ${NSD_SetFocus} $UrlField
  nsDialogs::Show
FunctionEnd

Function DeploymentPageLeave
  ${NSD_GetText} $UrlField $0
  !insertmacro SetEnv QUILLANE_SETUP_URL $0
  ${NSD_GetText} $PassphraseField $0
  !insertmacro SetEnv QUILLANE_SETUP_PASSPHRASE $0
  ${NSD_GetText} $IvField $0
  !insertmacro SetEnv QUILLANE_SETUP_IV $0
  ${NSD_GetText} $SourceField $0
  !insertmacro SetEnv QUILLANE_SETUP_SOURCE $0
  !insertmacro SetEnv QUILLANE_SETUP_STAGED "$PLUGINSDIR\deployment.json"
  !insertmacro RunHelper page
  ${If} $1 != 0
    MessageBox MB_ICONEXCLAMATION|MB_OK "$2"
    Abort
  ${EndIf}
  StrCpy $DeployAction write
FunctionEnd

; The service (which waits until the PC is registered) and the setup window, both with the install folder as
; their working folder: the setup application finds the service there.
Function StartPrograms
  ${If} $ServiceStarted != 1
    !insertmacro Launch quillaneservice.exe
    StrCpy $ServiceStarted 1
  ${EndIf}
  !insertmacro Launch Quillane.exe
FunctionEnd

Section "Quillane"
  !define /redef UN ""
  StrCpy $FolderCreated 0
  ${IfNot} ${FileExists} "$INSTDIR\*.*"
    StrCpy $FolderCreated 1
  ${EndIf}
  CreateDirectory "$INSTDIR"
  ; Before anything is written, so that every file inherits the folder's permissions, and before the
  ; programs are ended, so that a failure here leaves them running.
  !insertmacro SetEnv QUILLANE_SETUP_FOLDER "$INSTDIR"
  !insertmacro RunHelper protect
  ${If} $1 != 0
    Call Refuse
  ${EndIf}

  !insertmacro StopPrograms
  StrCpy $ServiceWasRunning 0
  ${If} $1 == 0
    StrCpy $ServiceWasRunning 1
  ${EndIf}
  SetOutPath "$INSTDIR"

  !insertmacro ReplaceFile "quillaneservice.exe" "${SERVICE_EXE}"
  !insertmacro ReplaceFile "Quillane.exe" "${SETUP_EXE}"
  ${If} $DeployAction == write
    CopyFiles /SILENT "$PLUGINSDIR\deployment.json" "$INSTDIR\deployment.json"
  ${EndIf}
  ; The file of an uninstall just before may still be in use, which its tidy-up is waiting out.
  !insertmacro MakeWayFor "uninstall.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcut's working folder is the current output folder.
  CreateShortcut "$SMPROGRAMS\Quillane.lnk" "$INSTDIR\Quillane.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Quillane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Quillane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Quillane.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  ; _?= runs the uninstaller in place, so that whoever started it gets its exit code when it has finished
  ; (without it the uninstaller copies itself aside, starts the copy and returns 0 at once).
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ; An upgrade puts back the service it ended.
  ${If} $ServiceWasRunning == 1
    !insertmacro Launch quillaneservice.exe
    StrCpy $ServiceStarted 1
  ${EndIf}
  ; A silent install starts what the finish page's box would only with /START.
  ${If} ${Silent}
    !insertmacro SetCommandLineEnv
    !insertmacro RunHelper start
    ${If} $1 == 0
      ${If} $2 != ""
        DetailPrint "$2"
      ${EndIf}
      Call StartPrograms
    ${ElseIf} $1 != 1
      Call Refuse
    ${EndIf}
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  !define /redef UN "un."
  InitPluginsDir
  File "/oname=$PLUGINSDIR\install_helper.exe" "${HELPER_EXE}"
  !insertmacro StopPrograms
  DeleteRegValue HKCU "${RUN_KEY}" "Quillane"
  ; Whether the user had switched the entry off: a later install starts afresh.
  DeleteRegValue HKCU "${STARTUP_APPROVED_KEY}" "Quillane"
  Delete "$INSTDIR\quillaneservice.exe"
  Delete "$INSTDIR\quillaneservice.exe.old"
  Delete "$INSTDIR\Quillane.exe"
  Delete "$INSTDIR\Quillane.exe.old"
  Delete "$INSTDIR\deployment.json"
  Delete "$INSTDIR\uninstall.exe.old"
  Delete "$SMPROGRAMS\Quillane.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; %APPDATA%\Quillane (the PC's registration and settings) and the logs stay.
  ClearErrors
  Delete "$INSTDIR\uninstall.exe"
  ${If} ${Errors}
    ; Run in place (_?=), this very file is running: the helper removes it, and the folder if nothing else
    ; is left in it, once this process has ended.
    System::Call 'kernel32::GetCurrentProcessId() i .r0'
    !insertmacro SetEnv QUILLANE_SETUP_WAIT_PID $0
    !insertmacro SetEnv QUILLANE_SETUP_FOLDER "$INSTDIR"
    Exec '"$PLUGINSDIR\install_helper.exe" tidy'
    !insertmacro ClearEnv
  ${Else}
    ; Only when empty: what another program or the user put there stays.
    RMDir "$INSTDIR"
  ${EndIf}
SectionEnd
