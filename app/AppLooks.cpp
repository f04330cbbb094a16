/*
 * Holds the fixed table of selectable looks and turns a theme number into colours. AppLooks builds
 * the table once as a function-local static, and the two Find functions scan it in order,
 * returning pointers into that list that stay valid for the program's life. PaletteForTheme fills
 * a LookPalette from a record of colour strings. ApplicationPaletteForTheme lays those colours
 * over a style's standard QPalette and derives the text and disabled colours from them.
 * IsFlatTheme and AccentColorForTheme are plain range tests on the theme number, used by both the
 * palette code and the frame.
 */
#include "app/AppLooks.h"

#include "app/CommandIds.h"

const QList<AppLook>& AppLooks() {
  // Built once on the first call, never changed afterwards. Entry order is the order of the Style
  // menu. The last entry has no name and no menu text, so CreateStyleMenu leaves it out, but
  // FindLookByCommand and FindLookByTheme still match it.
  static const QList<AppLook> looks = {
      {QStringLiteral("Office 2007 Blue"), 5, ID_VIEW_APPLOOK_OFF_2007_BLUE, QStringLiteral("Office 2007 &Blue Theme")},
      {QStringLiteral("Office 2007 Black"), 6, ID_VIEW_APPLOOK_OFF_2007_BLACK, QStringLiteral("Office 2007 B&lack Theme")},
      {QStringLiteral("Office 2007 Silver"), 7, ID_VIEW_APPLOOK_OFF_2007_SILVER, QStringLiteral("Office 2007 &Silver Theme")},
      {QStringLiteral("Office 2007 Aqua"), 8, ID_VIEW_APPLOOK_OFF_2007_AQUA, QStringLiteral("Office 2007 &Aqua Theme")},
      {QStringLiteral("Office 2010 Blue"), 13, ID_VIEW_APPLOOK_2010_1, QStringLiteral("Office 2010 Bl&ue Theme")},
      {QStringLiteral("Office 2010 Black"), 14, ID_VIEW_APPLOOK_2010_2, QStringLiteral("Office 2010 Blac&k Theme")},
      {QStringLiteral("Office 2010 Silver"), 15, ID_VIEW_APPLOOK_2010_3, QStringLiteral("Office 2010 Sil&ver Theme")},
      {QStringLiteral("Windows 7/8/10"), 12, ID_VIEW_APPLOOK_WIN7, QStringLiteral("Windows &7/8/10 Theme")},
      {QStringLiteral("Office 2013 White"), 19, ID_VIEW_APPLOOK_2013_1, QStringLiteral("Office 2013 &White Theme")},
      {QStringLiteral("Office 2013 Light Gray"), 20, ID_VIEW_APPLOOK_2013_2, QStringLiteral("Office 2013 &Light Gray Theme")},
      {QStringLiteral("Office 2013 Dark Gray"), 21, ID_VIEW_APPLOOK_2013_3, QStringLiteral("Office 2013 &Dark Gray Theme")},
      {QStringLiteral("Office 2016 Colorful"), 25, ID_VIEW_APPLOOK_2016_1, QStringLiteral("Office 2016 &Colorful")},
      {QStringLiteral("Office 2016 Dark Gray"), 26, ID_VIEW_APPLOOK_2016_2, QStringLiteral("Office 2016 &Dark Gray Theme")},
      {QStringLiteral("Office 2016 White"), 27, ID_VIEW_APPLOOK_2016_3, QStringLiteral("Office 2016 &White Theme")},
      {QStringLiteral("Office 2016 Black Gray"), 28, ID_VIEW_APPLOOK_2016_4, QStringLiteral("Office 2016 &Blac&k Gray Theme")},
      {QString(), 9999, ID_VIEW_APPLOOK_CUSTOM, QString()},
  };
  // Returned by reference to the static, so pointers to its elements stay valid for as long as the
  // program runs.
  return looks;
}

const AppLook* FindLookByCommand(UINT command) {
  // Linear scan in table order, so if two entries shared a command the first would win. A command
  // not in the table gives nullptr, which callers must check.
  for (const AppLook& look : AppLooks())
    if (look.command == command) return &look;
  return nullptr;
}

const AppLook* FindLookByTheme(int theme) {
  // Same scan keyed on the theme number. For example, 26 finds the entry whose command is
  // ID_VIEW_APPLOOK_2016_2, while an unlisted number such as 30 returns nullptr.
  for (const AppLook& look : AppLooks())
    if (look.theme == theme) return &look;
  return nullptr;
}

// Two inclusive ranges, 19 to 21 and 25 to 28. So 22 to 24 are not flat, and neither are 12 or
// 9999.
bool IsFlatTheme(int theme) { return (theme >= 19 && theme <= 21) || (theme >= 25 && theme <= 28); }

// Flat themes get green (51, 153, 51), which is the same value as the #339933 tab row of theme 25;
// every other theme gets blue (0, 122, 204). ApplyLook compares a look's tab row against this
// value, so changing it changes which look counts as coloured.
QColor AccentColorForTheme(int theme) { return IsFlatTheme(theme) ? QColor(51, 153, 51) : QColor(0, 122, 204); }

namespace {

// Seventeen colour strings in exactly the order of LookPalette's fields. Make copies them by
// position, so a new field must be added at the same place in both structs and in every case of
// PaletteForTheme.
struct Base {
  const char *tabRow, *tabText, *body, *border, *panelCaption, *buttonText, *hover;
  const char *window, *windowText, *base, *alternateBase, *paneTitle, *paneTitleText, *captionBar, *captionBarText;
  const char *highlight, *highlightText;
};

// Each string goes through QColor's name constructor, so a string it cannot parse yields an
// invalid colour rather than an error. The braces fill LookPalette's members by position.
LookPalette Make(const Base& b) {
  return {QColor(b.tabRow),  QColor(b.tabText),      QColor(b.body),          QColor(b.border),
          QColor(b.panelCaption), QColor(b.buttonText), QColor(b.hover),     QColor(b.window),
          QColor(b.windowText), QColor(b.base),       QColor(b.alternateBase), QColor(b.paneTitle),
          QColor(b.paneTitleText), QColor(b.captionBar), QColor(b.captionBarText), QColor(b.highlight),
          QColor(b.highlightText)};
}

}  // namespace

// Each listed theme number has its own case. Any other value, including 19, 27, 9999 or a number
// read from stale settings, ends in the white palette of the default branch.
LookPalette PaletteForTheme(int theme) {
  switch (theme) {
    case 5:  // Office 2007 Blue
      return Make({"#bfdbff", "#15428b", "#dbe7f7", "#8db2e3", "#3e6aaa", "#15428b", "#ffe8a6", "#c2d9f7", "#15428b",
                   "#ffffff", "#f0f6fd", "#d5e4f7", "#15428b", "#d5e4f7", "#15428b", "#ffd67a", "#000000"});
    case 6:  // Office 2007 Black
      return Make({"#3d3d3d", "#ffffff", "#d7d7d7", "#9a9a9a", "#4c4c4c", "#262626", "#ffe8a6", "#535353", "#ffffff",
                   "#ffffff", "#f2f2f2", "#b9b9b9", "#1f1f1f", "#c4c4c4", "#1f1f1f", "#ffd67a", "#000000"});
    case 7:  // Office 2007 Silver
      return Make({"#d0d4dd", "#4c535c", "#e8ebef", "#a4acb7", "#4c535c", "#2c2c2c", "#ffe8a6", "#dde1e6", "#2c2c2c",
                   "#ffffff", "#f4f5f7", "#e3e6ea", "#2c2c2c", "#e3e6ea", "#2c2c2c", "#ffd67a", "#000000"});
    case 8:  // Office 2007 Aqua
      return Make({"#c9d7e4", "#2f4a62", "#e0e9f2", "#9fb5c9", "#2f4a62", "#1f3347", "#bfe4f6", "#cddbe8", "#1f3347",
                   "#ffffff", "#f1f6fa", "#d8e3ee", "#1f3347", "#d8e3ee", "#1f3347", "#9ed4ef", "#000000"});
    case 13:  // Office 2010 Blue
      return Make({"#dbe5f1", "#1e395b", "#f5f9fd", "#a7bad1", "#4f6a8a", "#1e395b", "#fde596", "#cfdded", "#1e395b",
                   "#ffffff", "#f3f7fb", "#e4ecf7", "#1e395b", "#e4ecf7", "#1e395b", "#fbd56d", "#000000"});
    case 14:  // Office 2010 Black
      return Make({"#474747", "#ffffff", "#dcdcdc", "#8c8c8c", "#3c3c3c", "#1c1c1c", "#fde596", "#626262", "#ffffff",
                   "#ffffff", "#f2f2f2", "#bdbdbd", "#1c1c1c", "#c9c9c9", "#1c1c1c", "#fbd56d", "#000000"});
    case 15:  // Office 2010 Silver
      return Make({"#e9edf1", "#3b3b3b", "#fafbfc", "#b6bcc6", "#5c6066", "#262626", "#fde596", "#dfe3e8", "#262626",
                   "#ffffff", "#f5f6f8", "#eef0f3", "#262626", "#eef0f3", "#262626", "#fbd56d", "#000000"});
    case 12:  // Windows 7/8/10
      return Make({"#dfe9f5", "#1e1e1e", "#f5f6f7", "#b9c9da", "#4d4d4d", "#1e1e1e", "#cce4f7", "#f0f0f0", "#000000",
                   "#ffffff", "#f7f7f7", "#e8eef6", "#000000", "#e8eef6", "#000000", "#0078d7", "#ffffff"});
    case 20:  // Office 2013 Light Gray
      return Make({"#f3f3f3", "#444444", "#f3f3f3", "#d4d4d4", "#666666", "#262626", "#cde6f7", "#f3f3f3", "#262626",
                   "#ffffff", "#f8f8f8", "#eaeaea", "#262626", "#eaeaea", "#262626", "#cde6f7", "#000000"});
    case 21:  // Office 2013 Dark Gray
      return Make({"#dedede", "#444444", "#f3f3f3", "#c6c6c6", "#666666", "#262626", "#cde6f7", "#e3e3e3", "#262626",
                   "#ffffff", "#f5f5f5", "#d6d6d6", "#262626", "#d6d6d6", "#262626", "#cde6f7", "#000000"});
    case 25:  // Office 2016 Colorful
      return Make({"#339933", "#ffffff", "#f3f3f3", "#d5d5d5", "#666666", "#262626", "#c5e5c5", "#e6e6e6", "#262626",
                   "#ffffff", "#f7f7f7", "#e6e6e6", "#262626", "#ffffff", "#262626", "#c5e5c5", "#000000"});
    case 26:  // Office 2016 Dark Gray
      return Make({"#444444", "#f0f0f0", "#b2b2b2", "#8a8a8a", "#262626", "#1e1e1e", "#d5d5d5", "#6a6a6a", "#f0f0f0",
                   "#d4d4d4", "#c8c8c8", "#444444", "#f0f0f0", "#c8c8c8", "#1e1e1e", "#339933", "#ffffff"});
    case 28:  // Office 2016 Black Gray
      return Make({"#262626", "#ffffff", "#444444", "#5a5a5a", "#c8c8c8", "#f0f0f0", "#5f5f5f", "#1e1e1e", "#f0f0f0",
                   "#2d2d2d", "#333333", "#333333", "#f0f0f0", "#333333", "#f0f0f0", "#339933", "#ffffff"});
    // 19 and 27 have no palette of their own: they share the default, so every unknown number
    // looks like these two.
    case 19:  // Office 2013 White
    case 27:  // Office 2016 White
    default:
      return Make({"#ffffff", "#444444", "#ffffff", "#d5d5d5", "#666666", "#262626", "#d5ecd5", "#f3f3f3", "#262626",
                   "#ffffff", "#fafafa", "#f3f3f3", "#262626", "#ffffff", "#262626", "#c5e5c5", "#000000"});
  }
}

namespace {

// Linear interpolation per RGB channel in floating point: a share of 0 gives from, and a share of
// 1 gives to. For example, black towards white at 0.55 gives 0.55 on each channel, about 140 of
// 255. Alpha is not carried over, so the result is opaque.
QColor Blend(const QColor& from, const QColor& to, double share) {
  return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * share,
                          from.greenF() + (to.greenF() - from.greenF()) * share,
                          from.blueF() + (to.blueF() - from.blueF()) * share);
}

}  // namespace

// Starts from a copy of the given standard palette, so every role not set below keeps the style's
// value.
QPalette ApplicationPaletteForTheme(int theme, const QPalette& standard) {
  const LookPalette look = PaletteForTheme(theme);
  QPalette palette = standard;
  palette.setColor(QPalette::Window, look.window);
  palette.setColor(QPalette::WindowText, look.windowText);
  palette.setColor(QPalette::Base, look.base);
  palette.setColor(QPalette::AlternateBase, look.alternateBase);
  // The window text colour is used for text only when it is light and the base is dark. Theme 28
  // passes: #f0f0f0 has a lightness above 128 and #2d2d2d below, so text is #f0f0f0. Theme 26
  // fails because its base #d4d4d4 is light, so its text falls back to #262626.
  const QColor text =
      look.windowText.lightness() > 128 && look.base.lightness() < 128 ? look.windowText : QColor(0x26, 0x26, 0x26);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, look.body);
  palette.setColor(QPalette::ButtonText, look.buttonText);
  palette.setColor(QPalette::Highlight, look.highlight);
  palette.setColor(QPalette::HighlightedText, look.highlightText);
  palette.setColor(QPalette::Link, AccentColorForTheme(theme));
  // setColor above fills every colour group; the disabled group must differ from the others.
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, Blend(look.buttonText, look.body, 0.55));
  palette.setColor(QPalette::Disabled, QPalette::WindowText, Blend(look.windowText, look.window, 0.55));
  palette.setColor(QPalette::Disabled, QPalette::Text, Blend(text, look.base, 0.55));
  palette.setColor(QPalette::Disabled, QPalette::Button, Blend(look.body, look.window, 0.5));
  // Only the disabled group's Light role changes here. The other groups keep the Light of the
  // standard palette.
  palette.setColor(QPalette::Disabled, QPalette::Light, look.body);
  return palette;
}
