#pragma once
// The program's images, addressed by the resource numbers its tables use.

#include "platform/ribbon/RibbonBar.h"

#include <QIcon>

constexpr int IDR_MAINFRAME = 128;         // frame and alert icon
constexpr int IDB_MAIN_BUTTON = 182;       // application button
constexpr int IDB_LARGE_IMAGES = 187;      // 32 by 32 ribbon images
constexpr int IDB_SMALL_IMAGES = 188;      // 16 by 16 ribbon images
constexpr int IDB_PANEL_IMAGES = 192;      // 16 by 16 collapsed-panel images
constexpr int IDB_ABOUT_BANNER = 247;
constexpr int IDB_ABOUT_SIDE = 198;

// Makes the images compiled into the program available (once per process).
void InitProgramResources();
// An image strip by bitmap number; empty when the program has no such strip.
RibbonImageList LoadImageList(int bitmap);
QIcon LoadProgramIcon(int resource);
