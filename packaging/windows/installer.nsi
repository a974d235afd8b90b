; The Windows setup program: a per-user installation (no elevation) under the
; user's local programs folder, a Start-menu entry and an uninstaller registered
; for the current user. /S installs silently (the update service's path).
;
; Built by packaging/windows/make-setup.sh, which defines:
;   VERSION, VERSION4 (four numbers), PROGRAM, OCR_MODULE (the recogniser, vesk-ocr.dll),
;   TESSDATA (the folder holding eng and chi_sim .traineddata), DEFAULT_DOC, ICON, OUTFILE,
;   PUBLISHER
;   SIGN (a command that signs the file named after it in place; optional)

Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh

!define APP_KEY "VeskTranslator"
!define APP_NAME "Vesk翻译"
!define EXE "vesk-translator.exe"
!define ICO "vesk-translator.ico"
!define OCR "vesk-ocr.dll"
!define UNINSTALLER "uninstall.exe"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_KEY}"
!define SHORTCUT "$SMPROGRAMS\${APP_NAME}.lnk"
; vesk-translator:// links, for this user only.
!define SCHEME_KEY "Software\Classes\vesk-translator"

; Writes the Application User Model ID into a link (PKEY_AppUserModel_ID through
; the shell link's IPropertyStore), the one the running program sets for itself,
; so a pinned entry and the open window are one taskbar button.
!macro SetLinkAppId LINK ID
  System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, g "{000214F9-0000-0000-C000-000000000046}", *p .r1) i .r0'
  ${If} $0 = 0
    System::Call '$1->0(g "{0000010b-0000-0000-C000-000000000046}", *p .r2) i .r0'
    ${If} $0 = 0
      System::Call '$2->5(w "${LINK}", i 2) i .r0'
      System::Call '$1->0(g "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}", *p .r3) i .r0'
      ${If} $0 = 0
        System::Call '*(&g16 "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}", i 5) p .r4'
        System::Call '*(&w128 "${ID}") p .r5'
        ; PROPVARIANT: VT_LPWSTR (31), three reserved words, the text.
        System::Call '*(&i2 31, &i2 0, &i2 0, &i2 0, p r5, p 0) p .r6'
        System::Call '$3->6(p r4, p r6) i .r0'
        System::Call '$3->7() i .r0'
        System::Call '$2->6(w "${LINK}", i 1) i .r0'
        System::Free $6
        System::Free $5
        System::Free $4
        System::Call '$3->2()'
      ${EndIf}
      System::Call '$2->2()'
    ${EndIf}
    System::Call '$1->2()'
  ${EndIf}
!macroend

!ifdef SIGN
  !uninstfinalize '${SIGN} "%1"'
!endif

Name "${APP_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP_KEY}"
; A second installation goes where the first one went.
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION4}"
VIAddVersionKey /LANG=0 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${APP_NAME} 安装程序"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

; The update path starts us from the running program, whose files (the program and
; the recogniser it may have loaded) cannot be overwritten but can be renamed; the
; renamed copy goes once it has ended.
!macro MoveAsideInUse FILE
  ${If} ${FileExists} "$INSTDIR\${FILE}"
    GetTempFileName $0 "$INSTDIR"
    Delete $0
    Rename "$INSTDIR\${FILE}" "$0.old"
    Delete "$0.old"
  ${EndIf}
!macroend

Section
  SetOutPath "$INSTDIR"
  Delete "$INSTDIR\*.old"
  !insertmacro MoveAsideInUse "${EXE}"
  !insertmacro MoveAsideInUse "${OCR}"

  ClearErrors
  SetOverwrite try
  File "/oname=${EXE}" "${PROGRAM}"
  File "/oname=${OCR}" "${OCR_MODULE}"
  File "/oname=${ICO}" "${ICON}"
  ; The text recogniser's language packs (English, Simplified Chinese).
  SetOutPath "$INSTDIR\tessdata"
  File "/oname=eng.traineddata" "${TESSDATA}/eng.traineddata"
  File "/oname=chi_sim.traineddata" "${TESSDATA}/chi_sim.traineddata"
  SetOutPath "$INSTDIR\assets"
  File "/oname=default.json" "${DEFAULT_DOC}"
  SetOverwrite on
  ${If} ${Errors}
    SetErrorLevel 2
    Abort "无法写入 $INSTDIR"
  ${EndIf}

  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${ICO}" 0
  !insertmacro SetLinkAppId "${SHORTCUT}" "${APP_ID}"

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\${ICO}"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1

  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:Vesk翻译"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" '"$INSTDIR\${ICO}"'
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${EXE}" "%1"'
SectionEnd

; Only what the setup program put there goes; the user's configuration folder
; (%USERPROFILE%\VeskTranslator) is not the installation's and stays.
Section "Uninstall"
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\${OCR}"
  Delete "$INSTDIR\${ICO}"
  Delete "$INSTDIR\tessdata\eng.traineddata"
  Delete "$INSTDIR\tessdata\chi_sim.traineddata"
  RMDir "$INSTDIR\tessdata"
  Delete "$INSTDIR\*.old"
  Delete "$INSTDIR\assets\default.json"
  RMDir "$INSTDIR\assets"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINST_KEY}"
  DeleteRegKey HKCU "${SCHEME_KEY}"
SectionEnd
