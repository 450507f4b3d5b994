#pragma once
// Window and instance handles of the calls that stand in for the Windows shell and dialogs.
#include <cstdint>

// An owner window: the owner's QWidget*, or null for none.
using HWND = void*;
// An instance handle, or a ShellExecuteA result (over 32 on success).
using HINSTANCE = std::intptr_t;
