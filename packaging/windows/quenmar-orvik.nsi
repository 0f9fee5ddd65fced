; The Windows setup program of quenmar-orvik, one per processor architecture.
;
; makensis -DARCH=x64|x86 -DVERSION=1.0.0.0 -DSTAGE=<folder with the files> -DOUTFILE=<setup.exe>
;          quenmar-orvik.nsi
;
; Installs for the current user only (no administrator rights, nothing outside the user's own
; folders and registry): the program, a Start menu shortcut, and, when chosen, a start with
; Windows. The uninstaller keeps the settings and logs unless the user asks for them to go.
;
; Silent use: setup.exe /S [/AUTOSTART] [/D=folder]   (/D last, without quotes)
;             uninstall.exe /S [/REMOVESETTINGS]

!ifndef ARCH | VERSION | STAGE | OUTFILE
  !error "define ARCH, VERSION, STAGE and OUTFILE"
!endif

; The x64 setup is itself a 64-bit program: it refuses to start on 32-bit Windows, as the
; program it carries would.
!if ${ARCH} == "x64"
  Target amd64-unicode
!else
  Target x86-unicode
!endif
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "x64.nsh"

!define PRODUCT "Quenmar Orvik 10 Module"
!define SHORTNAME "Quenmar Orvik"
!define COMPANY "Halvorn Limited"
!define EXE "quenmar-orvik.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuenmarOrvik"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Quenmar Orvik"
; The program holds this mutex while it runs; its files cannot be replaced or removed meanwhile.
!define INSTANCE_MUTEX "QUENMAR-ORVIK-RADIOS"
; Where the program keeps its settings and logs, below the user's roaming application data.
!define DATA_FOLDER "$APPDATA\${COMPANY}\Quenmar Module"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${SHORTNAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION} (${ARCH})"

VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup (${ARCH})"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) ${COMPANY}. All rights reserved."

!define MUI_ICON "${STAGE}\setup.ico"
!define MUI_UNICON "${STAGE}\setup.ico"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${SHORTNAME} now (it appears in the notification area)"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Waits until the program is not running, asking the user to end it from its tray menu. In a
; silent run there is nobody to ask: the setup ends with exit code 2.
!macro WaitUntilNotRunning un
Function ${un}WaitUntilNotRunning
  retry:
    ; OpenMutexW(SYNCHRONIZE, FALSE, name)
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${INSTANCE_MUTEX}") p .r0'
    ${If} $0 != 0
      System::Call 'kernel32::CloseHandle(p r0)'
      IfSilent 0 +3
        SetErrorLevel 2
        Quit
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "${SHORTNAME} is running.$\r$\n$\r$\nRight-click its icon in the notification area, choose Exit, then click Retry." \
        IDRETRY retry
      Abort
    ${EndIf}
FunctionEnd
!macroend
!insertmacro WaitUntilNotRunning ""
!insertmacro WaitUntilNotRunning "un."

Section "${SHORTNAME} (required)" SecProgram
  SectionIn RO
  Call WaitUntilNotRunning
  SetOutPath "$INSTDIR"
  File "${STAGE}\${EXE}"
  File "${STAGE}\README.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\${SHORTNAME}"
  CreateShortcut "$SMPROGRAMS\${SHORTNAME}\${SHORTNAME}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
  CreateShortcut "$SMPROGRAMS\${SHORTNAME}\Uninstall ${SHORTNAME}.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "Start with Windows" SecAutostart
  WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\${EXE}"'
SectionEnd

Section "-RemoveAutostartWhenNotChosen"
  ; Installing again without the choice takes an earlier start with Windows away.
  ${IfNot} ${SectionIsSelected} ${SecAutostart}
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${EndIf}
SectionEnd

Function .onInit
  !if ${ARCH} == "x64"
    ${IfNot} ${RunningX64}
      MessageBox MB_OK|MB_ICONSTOP "This setup is for 64-bit Windows. Use the x86 setup of ${SHORTNAME} on this computer." /SD IDOK
      SetErrorLevel 3
      Quit
    ${EndIf}
    SetRegView 64
  !endif
  ; /AUTOSTART chooses the start with Windows (for silent installs).
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AUTOSTART" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecAutostart} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

Section "un.${SHORTNAME}" SecUnProgram
  SectionIn RO
  Call un.WaitUntilNotRunning
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  Delete "$SMPROGRAMS\${SHORTNAME}\${SHORTNAME}.lnk"
  Delete "$SMPROGRAMS\${SHORTNAME}\Uninstall ${SHORTNAME}.lnk"
  RMDir "$SMPROGRAMS\${SHORTNAME}"
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd

Section /o "un.Settings and logs" SecRemoveData
  ; QUENMAR.INI and the program's logs. The boards' fault logs ("Controller Logs") are shared
  ; with the other programs of the family that use the same boards, so they stay; the company
  ; folder goes only when nothing else is left in it.
  RMDir /r "${DATA_FOLDER}"
  RMDir "$APPDATA\${COMPANY}"
SectionEnd

Section "-un.Unregister"
  ; Last, so that the entry's absence tells a waiting script the uninstall is over.
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

Function un.onInit
  !if ${ARCH} == "x64"
    SetRegView 64
  !endif
  ; /REMOVESETTINGS also removes the settings and logs (for silent uninstalls).
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVESETTINGS" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecRemoveData} ${SF_SELECTED}
  ${EndIf}
FunctionEnd
