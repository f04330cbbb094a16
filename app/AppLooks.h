#pragma once
// The visual looks the user can choose: theme numbers, their commands, menu texts and colours.

#include "platform/WinTypes.h"

#include <QColor>
#include <QList>
#include <QPalette>
#include <QString>

struct AppLook {
  QString name;      // e.g. "Office 2016 White"
  int theme;         // the theme number kept in the settings
  UINT command;      // the command that selects it
  QString menuText;  // entry of the Style menu; empty when the look has none
};

// In registration order; the Style menu lists the entries that have a menu text in this order.
const QList<AppLook>& AppLooks();
const AppLook* FindLookByCommand(UINT command);
const AppLook* FindLookByTheme(int theme);

constexpr int THEME_OFFICE_2016_WHITE = 27;
constexpr int DEFAULT_APPLICATION_LOOK = 32832;

// The Office 2013 and 2016 looks draw flat.
bool IsFlatTheme(int theme);
// The accent colour the flat looks use for a theme number.
QColor AccentColorForTheme(int theme);

// The colours the frame's widgets draw with in one look.
struct LookPalette {
  QColor tabRow, tabText, body, border, panelCaption, buttonText, hover;
  QColor window, windowText, base, alternateBase, paneTitle, paneTitleText, captionBar, captionBarText;
  QColor highlight, highlightText;
};
LookPalette PaletteForTheme(int theme);

// The application palette of a look over the style's standard palette. Disabled text, button
// text and window text are greyed towards their background so that a disabled control shows it.
QPalette ApplicationPaletteForTheme(int theme, const QPalette& standard);
