#include "util/RelativePath.h"

#include <QDir>
#include <QFileInfo>

QString PathFromFileFolder(const QString& path, const QString& namingFile) {
  if (path.isEmpty() || !QFileInfo(path).isRelative()) return path;
  return QDir::cleanPath(QFileInfo(namingFile).absoluteDir().filePath(path));
}
