/*
 * Fixes the numbers as compile-time constants in separate ranges, 100 to 131, 1000 to 1011 and
 * 0x0010, so no two ids collide.
 */
#pragma once
// Resource, control and command ids of the program.

constexpr unsigned IDD_ABOUTBOX = 100;
constexpr unsigned IDS_ABOUTBOX = 101;
constexpr unsigned IDD_REGSRV_DIALOG = 102;
constexpr unsigned IDP_SOCKETS_INIT_FAILED = 103;
constexpr unsigned IDR_MAINFRAME = 128;
constexpr unsigned IDI_SERVER_STOPPED = 131;

constexpr int IDC_PORT = 1000;
constexpr int IDC_START_STOP = 1001;
constexpr int IDC_LOG_VIEW = 1002;
constexpr int IDC_LOG_ENABLE = 1003;
constexpr int IDC_LOG_PATH = 1004;
constexpr int IDC_EXIT = 1005;
constexpr int IDC_LOG_BROWSE = 1006;
constexpr int IDC_AUTOSTART = 1007;
constexpr int IDC_DATA_PATH = 1008;
constexpr int IDC_DATA_ENABLE = 1009;
constexpr int IDC_DATA_BROWSE = 1010;
constexpr int IDC_CLEAR = 1011;

// Windows uses the low four bits of system-menu commands itself, so an id added there needs them
// zero, as here.
constexpr unsigned IDM_ABOUTBOX = 0x0010;
