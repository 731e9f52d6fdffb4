; Starting a program of the installer's own (its helper) so that a refusal says what Windows said.
;
; nsExec reports only "error" when CreateProcess fails; on a shop's PC that is often a policy or a virus
; scanner forbidding programs in %TEMP%, and the operator needs Windows' own reason and what to do about it.
;
;   !insertmacro StartProgramFunction ""     (and "un." for the uninstaller)
;   StrCpy $R0 <program>  StrCpy $R1 <arguments>  StrCpy $R2 <what it is, for the message>
;   Call StartProgram
;
; Waits for the program to end. $1 is its exit code, or "refused" when Windows would not start it; then $2
; is one line: the program, Windows' text and error code, and what to do. A start refused for a reason
; that may pass (the file still being written or read by a scanner, held by another process, memory or
; handles short for a moment) is tried again a few times first; $R3 is the number of refused tries. $R3 to
; $R8 are changed.

!include "LogicLib.nsh"
!include "WordFunc.nsh"

!define START_PROGRAM_TRIES 8
!define START_PROGRAM_PAUSE_MS 500

!macro StartProgramFunction UN
Function ${UN}StartProgram
  StrCpy $R3 0
  ${Do}
    ; STARTUPINFOW (104 bytes on x64, its first member its size) and PROCESS_INFORMATION (24), zeroed.
    System::Alloc 104
    Pop $R4
    System::Call '*$R4(i 104)'
    System::Alloc 24
    Pop $R5
    StrCpy $R6 '"$R0" $R1'
    ; DETACHED_PROCESS: the helper is a console program that needs no console (it answers in a file): none
    ; is made for it, nor a window, nor (under Wine) a console host process.
    System::Call 'kernel32::CreateProcessW(w R0, w R6, p 0, p 0, i 0, i 0x00000008, p 0, p 0, p R4, p R5) i .R7 ? e'
    Pop $R8
    System::Free $R4
    ${If} $R7 != 0
      System::Call '*$R5(p .R6, p .R7)'
      System::Free $R5
      System::Call 'kernel32::CloseHandle(p R7)'
      System::Call 'kernel32::WaitForSingleObject(p R6, i -1)'
      System::Call 'kernel32::GetExitCodeProcess(p R6, *i .R8)'
      System::Call 'kernel32::CloseHandle(p R6)'
      StrCpy $1 $R8
      StrCpy $2 ""
      ${Break}
    ${EndIf}
    System::Free $R5
    IntOp $R3 $R3 + 1
    ; Tried again unless it is a refusal that stays: the file is missing (2, 3) or no program for this PC
    ; (193, 216), a virus scanner (225, 226) or a policy (1259, 1260, 4551) forbids it, it needs elevation
    ; (740). What remains is mostly passing: the file in use (5, 32, 33: just written, a scanner reading it),
    ; memory or handles short for a moment (8, 14, 1450, 1455), and a new process that failed to start under
    ; a heavy load.
    ${If} $R3 < ${START_PROGRAM_TRIES}
      ${IfNot} $R8 == 2
      ${AndIfNot} $R8 == 3
      ${AndIfNot} $R8 == 193
      ${AndIfNot} $R8 == 216
      ${AndIfNot} $R8 == 225
      ${AndIfNot} $R8 == 226
      ${AndIfNot} $R8 == 740
      ${AndIfNot} $R8 == 1259
      ${AndIfNot} $R8 == 1260
      ${AndIfNot} $R8 == 4551
        Sleep ${START_PROGRAM_PAUSE_MS}
        ${Continue}
      ${EndIf}
    ${EndIf}
    ; FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS: the text Windows has for the code, in the
    ; PC's language, with a %1 that stands for the program.
    StrCpy $R6 ""
    System::Call 'kernel32::FormatMessageW(i 0x1200, p 0, i R8, i 0, w .R6, i ${NSIS_MAX_STRLEN}, p 0) i .R7'
    ${If} $R7 == 0
      StrCpy $R6 "Windows gave no text for it"
    ${EndIf}
    ${WordReplace} $R6 "%1" "$R0" "+" $R6
    ${WordReplace} $R6 "$\r$\n" " " "+" $R6
    ${Do}
      StrCpy $R7 $R6 1 -1
      ${If} $R7 == " "
      ${OrIf} $R7 == "."
        StrCpy $R6 $R6 -1
      ${Else}
        ${Break}
      ${EndIf}
    ${Loop}
    ${If} $R8 == 1260
    ${OrIf} $R8 == 4551
    ${OrIf} $R8 == 1259
      ; ERROR_ACCESS_DISABLED_BY_POLICY, ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION, ERROR_APPHELP_BLOCK
      StrCpy $R7 "A policy of this PC (AppLocker, a software restriction policy, Smart App Control) forbids programs in the temporary folder: ask its administrator to allow the Quillane installer, or run it with TMP and TEMP set to a folder where programs may run"
    ${ElseIf} $R8 == 225
    ${OrIf} $R8 == 226
      ; ERROR_VIRUS_INFECTED, ERROR_VIRUS_DELETED
      StrCpy $R7 "The virus scanner stopped it: allow the Quillane installer in the scanner (or restore it from quarantine) and run it again"
    ${Else}
      StrCpy $R7 "Close any program that may hold it (a virus scanner, another installer) and run it again; if it is refused again, ask the PC's administrator whether a policy forbids programs in the temporary folder"
    ${EndIf}
    StrCpy $1 refused
    StrCpy $2 "Windows would not start $R2 ($R0): $R6 (error $R8). $R7."
    ${Break}
  ${Loop}
FunctionEnd
!macroend
