/*
 * Holds the program's dialogs, strings, icon paths and version record. One call registers the
 * dialogs, strings and icons under their resource ids; the version record is not registered but
 * read through its own accessor.
 */
#include "res/Resources.h"

#include "res/resource.h"

#include "platform/system/windows/DialogTemplate.h"
#include "platform/system/windows/Icons.h"
#include "platform/system/windows/WinMessages.h"

namespace {

// The styles are sums of the bits in WinUser.h: the log view's 0x50B108C4 is a visible, bordered
// child with both scroll bars and a tab stop, multiline, read-only and auto-scrolling. Several
// controls share the id -1, so that id cannot tell them apart.
const DialogTemplate regSrvDialog = {
    IDD_REGSRV_DIALOG, 0x90CA00C0, 0x00040000, 0, 0, 231, 228, "Tamvik Registration Server", "MS Sans Serif", 8,
    {
        {IDC_PORT, "EDIT", 0x50810080, 0, "", 55, 7, 51, 14},
        {-1, "STATIC", 0x50020000, 0, "Listen on port:", 7, 10, 46, 8},
        {IDC_START_STOP, "BUTTON", 0x50010000, 0, "Start Server", 162, 7, 62, 14},
        {IDC_LOG_VIEW, "EDIT", 0x50B108C4, 0, "", 7, 41, 217, 106},
        {IDC_EXIT, "BUTTON", 0x50010000, 0, "E&xit", 7, 207, 50, 14},
        {IDC_DATA_PATH, "EDIT", 0x50010880, 0, "", 15, 185, 203, 12},
        {-1, "BUTTON", 0x50000007, 0, "", 7, 161, 217, 40},
        {IDC_DATA_ENABLE, "BUTTON", 0x50010003, 0, "Save User Data To:", 15, 172, 79, 10},
        {IDC_DATA_BROWSE, "BUTTON", 0x50010000, 0, "Browse", 181, 170, 37, 14},
        {IDC_AUTOSTART, "BUTTON", 0x50010003, 0, "Automatically start server when program loads.", 7, 150, 158, 10},
        {IDC_LOG_BROWSE, "BUTTON", 0x50010000, 0, "Browse", 187, 25, 37, 14},
        {IDC_LOG_ENABLE, "BUTTON", 0x50010003, 0, "Log to file:", 7, 27, 46, 10},
        {IDC_LOG_PATH, "EDIT", 0x50010880, 0, "", 54, 28, 128, 12},
        {IDC_CLEAR, "BUTTON", 0x50010000, 0, "Clear", 185, 148, 39, 14},
    }};

// Unlike the main dialog's, this style has neither WS_VISIBLE nor WS_MINIMIZEBOX.
const DialogTemplate aboutBox = {
    IDD_ABOUTBOX, 0x80C800C0, 0, 0, 0, 235, 55, "About TamvikRegSrv", "MS Sans Serif", 8,
    {
        {-1, "STATIC", 0x50000003, 0, "128", 11, 17, 20, 20},
        {-1, "STATIC", 0x50020080, 0, "Tamvik Registration Server v1.0", 40, 10, 119, 8},
        {IDOK, "BUTTON", 0x50030001, 0, "OK", 178, 7, 50, 14},
    }};

// The version stands here as numbers and again as text, with nothing to tie them together: a
// change must be made in both, and in the About box's wording.
const VersionRecord version = {
    {1, 0, 0, 1},
    {1, 0, 0, 1},
    "application",
    "32-bit Windows",
    0,
    0x0409,
    1200,
    {
        {"CompanyName", ""},
        {"FileDescription", "TamvikRegSrv MFC Application"},
        {"FileVersion", "1, 0, 0, 1"},
        {"InternalName", "TamvikRegSrv"},
        {"LegalTrademarks", ""},
        {"OriginalFilename", "TamvikRegSrv.EXE"},
        {"ProductName", "TamvikRegSrv Application"},
        {"ProductVersion", "1, 0, 0, 1"},
    }};

} // namespace

void RegisterProgramResources()
{
    RegisterDialogTemplate(regSrvDialog);
    RegisterDialogTemplate(aboutBox);
    RegisterString(IDS_ABOUTBOX, "&About TamvikRegSrv...");
    RegisterString(IDP_SOCKETS_INIT_FAILED, "Windows sockets initialization failed.");
    // A path starting with :/ is looked up in Qt's resource system, not on disk.
    RegisterIconResource(IDR_MAINFRAME, ":/icons/mainframe.ico");
    RegisterIconResource(IDI_SERVER_STOPPED, ":/icons/stopped.ico");
}

// The record has static storage, so the reference stays valid while the program runs.
const VersionRecord& ProgramVersion()
{
    return version;
}
