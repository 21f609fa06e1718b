; The setup program: installs the window and the headless program with what they load,
; a Start-menu entry, an uninstaller and a Windows Firewall rule letting both programs
; receive the units' replies. scripts/windows builds it:
;   makensis -DSTAGE=DIR -DDEFINES=FILE -DOUTFILE=FILE installer.nsi
; STAGE is the installed Windows layout (packaging/windows/CMakeLists.txt); DEFINES the
; build's VERSION, VERSION_QUAD and REPLY_PORT. "/S" installs and uninstalls silently.
Unicode true
Target amd64-unicode
!include "${DEFINES}"
!include "MUI2.nsh"

!define PRODUCT "Brelvix IP Config"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\BrelvixIPConfig"
!define FIREWALL_RULE "${PRODUCT}: unit replies (UDP ${REPLY_PORT})"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
VIProductVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=1033 "CompanyName" "Brelvix"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Brelvix"

!define MUI_ICON "${STAGE}/brelvix-ipconfig.ico"
!define MUI_UNICON "${STAGE}/brelvix-ipconfig.ico"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The rule's name is the handle: deleted by name first, so a reinstall leaves one pair.
!macro FIREWALL_RULE_FOR PROGRAM
    nsExec::ExecToLog 'netsh advfirewall firewall add rule name="${FIREWALL_RULE}" dir=in action=allow protocol=UDP localport=${REPLY_PORT} program="$INSTDIR\${PROGRAM}" enable=yes'
    Pop $0
    DetailPrint "Firewall rule for ${PROGRAM}: $0"
!macroend

Section "Install"
    SetRegView 64
    SetShellVarContext all
    SetOutPath "$INSTDIR"
    File /r "${STAGE}/*"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateDirectory "$SMPROGRAMS\${PRODUCT}"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\brelvix-ipconfig.exe"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Brelvix"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\brelvix-ipconfig.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

    ; The units answer discovery on this port: without the rule, Windows Firewall drops
    ; the replies and the tool finds nothing.
    nsExec::ExecToLog 'netsh advfirewall firewall delete rule name="${FIREWALL_RULE}"'
    Pop $0
    !insertmacro FIREWALL_RULE_FOR "brelvix-ipconfig.exe"
    !insertmacro FIREWALL_RULE_FOR "brelvix-ipconfig-cli.exe"
SectionEnd

Section "Uninstall"
    SetRegView 64
    SetShellVarContext all
    nsExec::ExecToLog 'netsh advfirewall firewall delete rule name="${FIREWALL_RULE}"'
    Pop $0
    DetailPrint "Firewall rule removed: $0"
    Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
    Delete "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk"
    RMDir "$SMPROGRAMS\${PRODUCT}"
    RMDir /r "$INSTDIR\platforms"
    RMDir /r "$INSTDIR\styles"
    RMDir /r "$INSTDIR\sqldrivers"
    Delete "$INSTDIR\*.exe"
    Delete "$INSTDIR\*.dll"
    Delete "$INSTDIR\brelvix-ipconfig.ico"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
