#include "browse/preview/AttachmentFiles.h"

#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>

#include <sys/stat.h>

#include "engine/records/QMRecords.h"

namespace {

QString ExtensionWithDot(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot > 0 ? name.mid(dot) : QString();
}

}  // namespace

QString AttachmentRowName(const CQMAttachmentInfo* attachment) {
  if (!attachment) return {};
  QString name = attachment->GetFileName();
  if (name.isEmpty() || !attachment->IsEmbeddedMessage()) return name;
  const QString ext = ExtensionWithDot(name).toLower();
  if (ext != QLatin1String(".msg") && ext != QLatin1String(".eml")) name += QLatin1String(".msg");
  return name;
}

QString AttachmentTypeText(const QString& name) { return ExtensionWithDot(name); }

std::vector<CQMAttachmentInfo*> NamedAttachments(const CQMMessageInfo& record) {
  std::vector<CQMAttachmentInfo*> named;
  const CQMAttachmentList* list = record.GetAttachments();
  if (!list) return named;
  for (int i = 0; i < list->GetCount(); ++i) {
    CQMAttachmentInfo* attachment = list->GetAt(i);
    if (attachment && !attachment->GetFileName().isEmpty()) named.push_back(attachment);
  }
  return named;
}

CQMAttachmentInfo* PairAttachmentWithRow(const CQMMessageInfo& record, int ordinal, const QString& name) {
  return PairAttachmentWithRow(NamedAttachments(record), ordinal, name);
}

CQMAttachmentInfo* PairAttachmentWithRow(const std::vector<CQMAttachmentInfo*>& named, int ordinal,
                                         const QString& name) {
  if (ordinal < 0 || std::size_t(ordinal) >= named.size()) return nullptr;
  CQMAttachmentInfo* attachment = named[std::size_t(ordinal)];
  return AttachmentRowName(attachment) == name ? attachment : nullptr;
}

bool IsRunnableAttachment(const QString& path, const QString& name) {
  static const QStringList kRunnable = {
      QStringLiteral("exe"), QStringLiteral("bat"),     QStringLiteral("cmd"),
      QStringLiteral("com"), QStringLiteral("scr"),     QStringLiteral("ps1"),
      QStringLiteral("vbs"), QStringLiteral("js"),      QStringLiteral("jar"),
      QStringLiteral("sh"),  QStringLiteral("desktop"), QStringLiteral("appimage"),
      QStringLiteral("msi"), QStringLiteral("pif"),     QStringLiteral("run"),
      QStringLiteral("py"),  QStringLiteral("pl")};
  for (const QString& fileName : {QFileInfo(path).fileName(), name}) {
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot >= 0 && kRunnable.contains(fileName.mid(dot + 1).toLower())) return true;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = file.read(4);
  return head.startsWith("#!") || head == QByteArray("\x7f" "ELF", 4) || head.startsWith("MZ");
}

bool ClearExecuteBits(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat info;
  if (::lstat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // Only the execute bits go: what the umask left for reading and writing stays.
  const mode_t mode = info.st_mode & 07777 & ~mode_t(S_IXUSR | S_IXGRP | S_IXOTH | S_ISUID | S_ISGID);
  return mode == (info.st_mode & 07777) || ::chmod(native.constData(), mode) == 0;
}

QIcon GetFileIcon(const QString& name) {
  // Looked up once per extension: a message may carry thousands of attachments of a few types.
  static QHash<QString, QIcon> byExtension;
  const QString extension = ExtensionWithDot(name).toLower();
  const auto known = byExtension.constFind(extension);
  if (known != byExtension.cend()) return *known;
  static QMimeDatabase mimeTypes;
  const QMimeType type = mimeTypes.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
  if (icon.isNull()) icon = QFileIconProvider().icon(QAbstractFileIconProvider::File);
  byExtension.insert(extension, icon);
  return icon;
}
