#include "companions/pstengine/AttachmentFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "util/FileHelpers.h"

namespace pstengine {

QString CleanFileName(const QString& name, const QString& fallback) {
  // Room for the counter of a unique name.
  return CleanFileNameLevel(name, {.replace = true, .maxBytes = kMaxPathLevelBytes - 8, .keepExtension = true,
                                   .fallback = fallback});
}

QString WriteUniqueFile(const QString& folder, const QString& name, const QByteArray& data,
                        QString* error) {
  return WriteUniqueFile(
      folder, name,
      [&](QFile& file, QString* why) {
        if (file.write(data) == data.size()) return true;
        *why = QStringLiteral("Cannot write \"%1\": %2").arg(file.fileName(), file.errorString());
        return false;
      },
      error);
}

QString WriteUniqueFile(const QString& folder, const QString& name,
                        const std::function<bool(QFile&, QString*)>& write, QString* error) {
  if (!QDir().mkpath(folder)) {
    if (error) *error = QStringLiteral("Cannot create the folder \"%1\".").arg(folder);
    return {};
  }
  // The free name is taken by an empty file first; the content then goes into that file.
  QString fileName = CleanFileName(name);
  const QString path = GetUniqueFilePathFor(QFileInfo(folder).absoluteFilePath(), fileName);
  QFile file(path);
  if (path.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::ExistingOnly | QIODevice::Truncate)) {
    if (error)
      *error = QStringLiteral("Cannot write \"%1\": %2")
                   .arg(path.isEmpty() ? QDir(folder).filePath(fileName) : path, file.errorString());
    return {};
  }
  QString why;
  if (!write(file, &why) || !file.flush()) {
    if (why.isEmpty()) why = QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString());
    if (error) *error = why;
    file.close();
    file.remove();
    return {};
  }
  return path;
}

}  // namespace pstengine
