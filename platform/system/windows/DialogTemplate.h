#pragma once
// Dialog templates as data, in dialog units, and the program's string table: the
// resources the executable brings, registered at start.
#include "platform/system/WinTypes.h"

#include <vector>

struct DialogItemTemplate {
    int id;
    const char* className;  // "EDIT", "BUTTON", "STATIC"
    DWORD style;
    DWORD exStyle;
    const char* text;       // for an SS_ICON static: the icon's resource id in decimal
    short x, y, cx, cy;
};

struct DialogTemplate {
    UINT id;
    DWORD style;
    DWORD exStyle;
    short x, y, cx, cy;
    const char* caption;
    const char* fontName;
    int pointSize;
    std::vector<DialogItemTemplate> items;
};

void RegisterDialogTemplate(const DialogTemplate& dialogTemplate);
const DialogTemplate* FindDialogTemplate(UINT id);

void RegisterString(UINT id, const char* text);
// Copies string id into the buffer; its length, or 0 when there is no such string.
int LoadStringA(UINT id, char* lpBuffer, int cchBufferMax);
