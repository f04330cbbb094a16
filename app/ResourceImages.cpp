/*
 * Maps the program's resource numbers to images compiled into the program, registering that
 * resource bundle once before any lookup. Ribbon strips are built from up to thirty numbered files
 * in one folder and differ only in icon size; unknown numbers give an empty strip or a null icon.
 */
#include "app/ResourceImages.h"

#include <QFile>

namespace {

constexpr int kRibbonImageCount = 30;

QList<QIcon> RibbonIcons() {
  QList<QIcon> icons;
  for (int i = 0; i < kRibbonImageCount; ++i) {
    // Numbers are zero-padded to two digits, so 7 gives "07.svg"; a missing file adds a null icon,
    // keeping every later image at its own index.
    const QString path = QStringLiteral(":/images/ribbon/%1.svg").arg(i, 2, 10, QLatin1Char('0'));
    icons.append(QFile::exists(path) ? QIcon(path) : QIcon());
  }
  return icons;
}

}  // namespace

void InitProgramResources() {
  // A function-local static runs its initialiser once per process, so repeated calls register the
  // resources only once.
  static const bool done = [] {
    Q_INIT_RESOURCE(pelinor);
    return true;
  }();
  (void)done;
}

RibbonImageList LoadImageList(int bitmap) {
  InitProgramResources();
  switch (bitmap) {
    case IDB_LARGE_IMAGES:
      return RibbonImageList(RibbonIcons(), 32);
    case IDB_SMALL_IMAGES:
    case IDB_PANEL_IMAGES:
      return RibbonImageList(RibbonIcons(), 16);
    default:
      return {};
  }
}

QIcon LoadProgramIcon(int resource) {
  InitProgramResources();
  switch (resource) {
    case IDR_MAINFRAME:
      return QIcon(QStringLiteral(":/images/pelinor.svg"));
    case IDB_MAIN_BUTTON:
      return QIcon(QStringLiteral(":/images/main-button.svg"));
    case IDB_ABOUT_BANNER:
      return QIcon(QStringLiteral(":/images/about-banner.svg"));
    case IDB_ABOUT_SIDE:
      return QIcon(QStringLiteral(":/images/about-side.svg"));
    default:
      return {};
  }
}
