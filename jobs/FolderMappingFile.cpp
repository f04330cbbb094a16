#include "jobs/FolderMappingFile.h"

#include "jobs/DataArchive.h"

#include <QtEndian>

const QString kFolderMappingTag = QStringLiteral("<<Maping_To>>");

namespace {
QString WithoutControls(const QString& name) {
  QString kept = name;
  kept.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
  return kept;
}
}  // namespace

QString FolderMappingName(const QString& name) {
  QString kept = WithoutControls(name);
  // A tag inside a source name would end the name there; a line is split at its first tag, so the
  // target after it may keep one.
  while (kept.contains(QLatin1String("<<"))) kept.replace(QLatin1String("<<"), QLatin1String("< <"));
  return kept;
}

QByteArray FormatFolderMapping(const FolderMappingPairs& pairs) {
  QString text;
  for (const auto& pair : pairs)
    text += FolderMappingName(pair.first) + kFolderMappingTag + WithoutControls(pair.second) + QStringLiteral("\n\r");
  QByteArray bytes;
  bytes.reserve(2 * text.size());
  for (const QChar c : text) {
    const quint16 unit = qToLittleEndian(c.unicode());
    bytes.append(reinterpret_cast<const char*>(&unit), 2);
  }
  return bytes;
}

FolderMappingPairs ParseFolderMapping(const QByteArray& bytes) {
  QString text(bytes.size() / 2, Qt::Uninitialized);
  for (qsizetype i = 0; i < text.size(); ++i)
    text[i] = QChar(qFromLittleEndian<quint16>(bytes.constData() + 2 * i));
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);  // written by hand with a byte-order mark
  FolderMappingPairs pairs;
  for (QString line : text.split(QLatin1Char('\n'))) {
    line = line.trimmed();
    const qsizetype tag = line.indexOf(kFolderMappingTag);
    if (tag <= 0) continue;
    pairs.append({line.left(tag), line.mid(tag + kFolderMappingTag.size())});
  }
  return pairs;
}

bool WriteFolderMappingFile(const QString& path, const FolderMappingPairs& pairs, QString* error) {
  return SaveDataFile(path, FormatFolderMapping(pairs), error);
}

bool ReadFolderMappingFile(const QString& path, FolderMappingPairs& pairs, QString* error) {
  QByteArray bytes;
  if (!LoadDataFile(path, bytes, error)) return false;
  pairs = ParseFolderMapping(bytes);
  return true;
}
