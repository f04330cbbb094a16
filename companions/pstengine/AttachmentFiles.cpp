#include "companions/pstengine/AttachmentFiles.h"

#include <QDir>
#include <QFile>

namespace pstengine {

namespace {

QString CutToBytes(const QString& text, int maxBytes) {
  QString result = text;
  while (!result.isEmpty() && result.toUtf8().size() > maxBytes) {
    result.chop(1);
    if (!result.isEmpty() && result.back().isHighSurrogate()) result.chop(1);
  }
  return result;
}

}  // namespace

QString CleanFileName(const QString& name, const QString& fallback) {
  static const QString kInvalid = QStringLiteral("\\/:*?\"<>|");
  QString clean;
  clean.reserve(name.size());
  for (QChar c : name) clean += (c.unicode() < 0x20 || c.unicode() == 0x7F || kInvalid.contains(c))
                                    ? QChar('_')
                                    : c;
  clean = clean.trimmed();
  // Windows drops trailing dots and blanks; keep the names the same on both systems.
  while (clean.endsWith('.') || clean.endsWith(' ')) clean.chop(1);
  if (clean.isEmpty()) clean = fallback;
  if (clean == "." || clean == "..") clean = fallback;

  constexpr int kMaxBytes = 255 - 8;  // room for the counter of a unique name
  if (clean.toUtf8().size() > kMaxBytes) {
    const qsizetype dot = clean.lastIndexOf('.');
    QString ext = dot > 0 ? clean.mid(dot) : QString();
    if (ext.toUtf8().size() > 32) ext.clear();
    QString base = ext.isEmpty() ? clean : clean.left(dot);
    base = CutToBytes(base, kMaxBytes - int(ext.toUtf8().size()));
    clean = base + ext;
  }
  return clean;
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
  const QString clean = CleanFileName(name);
  const qsizetype dot = clean.lastIndexOf('.');
  const QString base = dot > 0 ? clean.left(dot) : clean;
  const QString ext = dot > 0 ? clean.mid(dot) : QString();
  for (int n = 0; n < 100000; ++n) {
    const QString path =
        QDir(folder).filePath(n == 0 ? clean : base + QString::number(n) + ext);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      if (file.exists()) continue;
      if (error) *error = QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString());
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
  if (error) *error = QStringLiteral("No free file name for \"%1\".").arg(clean);
  return {};
}

}  // namespace pstengine
