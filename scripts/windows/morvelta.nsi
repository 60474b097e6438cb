; The Windows installer of Morvelta (makensis, from scripts/windows/installer.sh).
;
; Installs for the current user only, without administrator rights, into
; %LOCALAPPDATA%\Programs\Morvelta, with a Start menu entry. The program keeps its data beside
; itself (the database, the error log, the Google files), so an update replaces the program's own
; files (morvelta.exe, static\) and nothing else in the folder.
;
; Command line:
;   /SILENT   what the program's updater passes: no questions, only the progress window, which
;             closes by itself; a program closed by the update is started again afterwards
;   /S        NSIS's own fully silent mode (no window at all)
;   /D=<dir>  another installation folder (last argument, NSIS's rule)
;
; makensis defines: VERSION (dotted, as the program's --version), BUILD_DIR (holds morvelta.exe and
; static\), OUTFILE.

; A 64-bit installer for a 64-bit program (and Wine without its 32-bit half runs it).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef VERSION
  !error "VERSION not defined"
!endif
!ifndef BUILD_DIR
  !error "BUILD_DIR not defined"
!endif
!ifndef OUTFILE
  !define OUTFILE "MorveltaSetup-${VERSION}.exe"
!endif

!define PRODUCT "Morvelta"
!define EXE "morvelta.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Morvelta"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Morvelta"
InstallDirRegKey HKCU "Software\Morvelta" "InstallDir"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1046 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1046 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1046 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1046 "FileDescription" "Instalador do ${PRODUCT}"
VIAddVersionKey /LANG=1046 "LegalCopyright" "${PRODUCT}"

!define MUI_ICON "${BUILD_DIR}\static\morvelta.ico"
!define MUI_UNICON "${BUILD_DIR}\static\morvelta.ico"
!define MUI_ABORTWARNING

Var Silencioso      ; 1 when started with /SILENT
Var Reabrir         ; 1 when a running program had to end before its files were replaced

!define MUI_PAGE_CUSTOMFUNCTION_PRE PularSeSilencioso
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE PularSeSilencioso
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Abrir o ${PRODUCT}"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "PortugueseBR"

Function .onInit
  StrCpy $Silencioso 0
  StrCpy $Reabrir 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/SILENT" $R1
  ${IfNot} ${Errors}
    StrCpy $Silencioso 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

Function PularSeSilencioso
  ${If} $Silencioso == 1
    Abort
  ${EndIf}
FunctionEnd

; The updater starts the installer and ends the program 1.5 s later: wait for the old
; executable to be free (up to 60 s) before replacing it.
Function EsperarProgramaFechar
  IfFileExists "$INSTDIR\${EXE}" 0 livre
  StrCpy $R2 0
  tentar:
    ClearErrors
    Delete "$INSTDIR\${EXE}"
    IfErrors 0 livre
    StrCpy $Reabrir 1
    IntOp $R2 $R2 + 1
    IntCmp $R2 120 desistir 0 desistir
    Sleep 500
    Goto tentar
  desistir:
    SetErrorLevel 2
    IfSilent +2
    MessageBox MB_ICONSTOP "Feche o ${PRODUCT} e rode o instalador de novo."
    DetailPrint "O ${PRODUCT} continua aberto: instalacao cancelada."
    Abort
  livre:
FunctionEnd

Section "Morvelta" SecMain
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  Call EsperarProgramaFechar

  File "${BUILD_DIR}\${EXE}"
  ; static\ is delivered with the program and never written by it: replaced whole.
  RMDir /r "$INSTDIR\static"
  SetOutPath "$INSTDIR\static"
  File /r "${BUILD_DIR}\static\*.*"
  SetOutPath "$INSTDIR"

  WriteUninstaller "$INSTDIR\Desinstalar.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\static\morvelta.ico"

  WriteRegStr HKCU "Software\Morvelta" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "Software\Morvelta" "Version" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\static\morvelta.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Desinstalar.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Desinstalar.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; An update closed the running program: start it again.
  ${If} $Silencioso == 1
  ${AndIf} $Reabrir == 1
    Exec '"$INSTDIR\${EXE}"'
  ${EndIf}
SectionEnd

; The uninstaller removes the program's own files and leaves the data (database, reports,
; credentials) where they are.
Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\${EXE}"
  RMDir /r "$INSTDIR\static"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\Desinstalar.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\Morvelta"
SectionEnd
