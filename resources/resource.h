// Numbers of the Windows resources and of the controls in the dialogs. The C++ code has the same
// numbers in src/app/resource_ids.h and beside each dialog's logic; the resource tests check that
// every number the code uses is found here.
#pragma once

// Dialogs.
#define IDD_QUENMARORVIK_DIALOG 102
#define IDD_ABOUTBOX 104
#define IDD_CONFIG 105
#define IDD_RADIO_SELECT 106

// Strings.
#define IDS_SOCKETS_INIT_FAILED 103
#define IDS_NOT_CONNECTED 104
#define IDS_CONNECTED 105
#define IDS_NO_MODULES 106
#define IDS_LOADING 107
#define IDS_CONNECTING 108

// Menu of the tray icon (the icon's own id too).
#define IDR_TRAY_MENU 129

// Icons.
#define IDI_MAIN 130
#define IDI_START 132
#define IDI_CONNECTING_1 144
#define IDI_CONNECTING_2 145
#define IDI_CONNECTING_3 146
#define IDI_CONNECTING_4 147

// The panel picture, resource type "JPG".
#define IDR_PICTURE 149

// Controls.
#define IDC_LOGGING 1000
#define IDC_LOG_FOLDER 1001
#define IDC_RADIO_LEFT 1002
#define IDC_RADIO_CENTER 1003
#define IDC_RADIO_RIGHT 1004
#define IDC_RADIO_GROUP 1005
#define IDC_ABOUT_VERSION 1006
#define IDC_ABOUT_LEGAL 1007
#define IDC_RADIO_QUESTION 1008
#define IDC_RADIO_OCCUPANTS 1009
#define IDC_PICTURE 1088
#define IDC_SERVER 6001
#define IDC_PORT 6002
#define IDC_RECONNECT 6003
#define IDC_CONFIG_PROBLEM 6004
#define IDC_TEST_CONNECTION 6005
#define IDC_NOTIFICATIONS 6006

// Commands.
#define ID_TRAY_EXIT 32771
#define ID_TRAY_ABOUT 32776
#define ID_TRAY_CONFIGURATION 32786

// Controls that are never addressed.
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
