#include "browse/FolderPathText.h"

#include "util/FileNames.h"

#include <QStringList>

QString FolderNameForPath(const QString& name) {
  if (!name.contains(kFolderTag)) return name;
  // The replacement has neither "<" nor ">", so no new tag can form around it.
  return QString(name).replace(kFolderTag, QStringLiteral("(QvFolderTag)"));
}

QString FolderPathToDiskPath(const QString& taggedPath) {
  if (taggedPath.isEmpty()) return QString();
  QStringList levels = taggedPath.split(kFolderTag);
  for (QString& level : levels) level = CleanFileNameLevel(level, {.fallback = QStringLiteral("_")});
  return levels.join(QLatin1Char('/'));
}
