// A headless window of the test thread's own, for cases that send to it from another thread.
#pragma once

#include "Window.h"

// Registers className with proc and makes a 1 x 1 window of it; null when it cannot be made.
inline HWND MakeTestWindow(const wchar_t* className, WNDPROC proc) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = className;
    RegisterClassExW(&wc);
    return CreateWindowExW(0, className, L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
}
