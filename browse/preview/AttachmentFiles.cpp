#include "browse/preview/AttachmentFiles.h"

#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/RecordAttachments.h"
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

bool IsListedAttachment(const CQMMessageInfo& record, const CQMAttachmentInfo& attachment) {
  return !attachment.GetFileName().isEmpty() && IsUserAttachmentOf(record, attachment);
}

CQMAttachmentInfo* PairAttachmentWithRow(const CQMMessageInfo& record, int index, const QString& name) {
  const CQMAttachmentList* list = record.GetAttachments();
  if (!list || index < 0 || index >= list->GetCount()) return nullptr;
  CQMAttachmentInfo* attachment = list->GetAt(index);
  return attachment && IsListedAttachment(record, *attachment) && AttachmentRowName(attachment) == name ? attachment
                                                                                                         : nullptr;
}

namespace {

// Types whose files run code or install programs when opened, with the types that inherit them
// (a shell script of any shell is an application/x-shellscript).
bool IsRunnableType(const QMimeType& type) {
  static const QStringList kRunnableTypes = {
      QStringLiteral("application/x-executable"),      QStringLiteral("application/x-pie-executable"),
      QStringLiteral("application/x-sharedlib"),       QStringLiteral("application/x-ms-dos-executable"),
      QStringLiteral("application/x-msdownload"),      QStringLiteral("application/x-ms-ne-executable"),
      QStringLiteral("application/x-msi"),             QStringLiteral("application/x-ms-shortcut"),
      QStringLiteral("application/x-desktop"),         QStringLiteral("application/x-shellscript"),
      QStringLiteral("application/x-executable-script"), QStringLiteral("text/x-msdos-batch"),
      QStringLiteral("application/vnd.debian.binary-package"), QStringLiteral("application/x-rpm"),
      QStringLiteral("application/vnd.flatpak"),       QStringLiteral("application/vnd.flatpak.ref"),
      QStringLiteral("application/vnd.flatpak.repo"),  QStringLiteral("application/vnd.snap"),
      QStringLiteral("application/vnd.appimage"),      QStringLiteral("application/x-iso9660-appimage"),
      QStringLiteral("application/x-java-archive"),    QStringLiteral("application/javascript"),
      QStringLiteral("text/javascript"),               QStringLiteral("application/x-perl"),
      QStringLiteral("text/x-python"),                 QStringLiteral("text/x-python3"),
      QStringLiteral("application/x-ruby"),            QStringLiteral("application/x-php"),
      QStringLiteral("text/vbscript"),                 QStringLiteral("text/vbscript.encode"),
      QStringLiteral("application/x-hta"),             QStringLiteral("application/x-powershell"),
      QStringLiteral("application/x-java-jnlp-file"),  QStringLiteral("application/x-java"),
      QStringLiteral("application/postscript"),        QStringLiteral("image/x-eps"),
      QStringLiteral("application/x-mswinurl"),        QStringLiteral("text/x-tcl")};
  if (!type.isValid()) return false;
  for (const QString& runnable : kRunnableTypes)
    if (type.inherits(runnable)) return true;
  return false;
}

// A launcher or a package reference is a key file: its first section decides what it is, whatever
// its name, and comments and blank lines may come before it.
bool IsLauncherText(const QByteArray& head) {
  static const QList<QByteArray> kSections = {"[Desktop Entry]", "[Flatpak Ref]", "[Flatpak Repo]"};
  QByteArray text = head;
  if (text.startsWith("\xEF\xBB\xBF")) text.remove(0, 3);
  for (const QByteArray& rawLine : text.split('\n')) {
    const QByteArray line = rawLine.trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    return kSections.contains(line);
  }
  return false;
}

}  // namespace

bool IsRunnableAttachment(const QString& path, const QString& name) {
  static const QStringList kRunnable = {
      QStringLiteral("exe"),  QStringLiteral("bat"),        QStringLiteral("cmd"),     QStringLiteral("com"),
      QStringLiteral("scr"),  QStringLiteral("ps1"),        QStringLiteral("psm1"),    QStringLiteral("vbs"),
      QStringLiteral("vbe"),  QStringLiteral("js"),         QStringLiteral("jse"),     QStringLiteral("wsf"),
      QStringLiteral("wsh"),  QStringLiteral("hta"),        QStringLiteral("lnk"),     QStringLiteral("cpl"),
      QStringLiteral("msc"),  QStringLiteral("reg"),        QStringLiteral("jar"),     QStringLiteral("sh"),
      QStringLiteral("bash"), QStringLiteral("zsh"),        QStringLiteral("ksh"),     QStringLiteral("csh"),
      QStringLiteral("fish"), QStringLiteral("desktop"),    QStringLiteral("appimage"), QStringLiteral("msi"),
      QStringLiteral("msp"),  QStringLiteral("pif"),        QStringLiteral("run"),     QStringLiteral("py"),
      QStringLiteral("pl"),   QStringLiteral("deb"),        QStringLiteral("rpm"),     QStringLiteral("flatpak"),
      QStringLiteral("flatpakref"), QStringLiteral("flatpakrepo"), QStringLiteral("snap"),
      // Java Web Start and classes, PostScript programs, Office files with macros, Internet
      // shortcuts, Windows' own launchers and installers, and more scripts.
      QStringLiteral("jnlp"), QStringLiteral("class"), QStringLiteral("ps"),   QStringLiteral("eps"),
      QStringLiteral("docm"), QStringLiteral("xlsm"),  QStringLiteral("pptm"), QStringLiteral("dotm"),
      QStringLiteral("xltm"), QStringLiteral("potm"),  QStringLiteral("ppsm"), QStringLiteral("url"),
      QStringLiteral("tcl"),  QStringLiteral("cjs"),   QStringLiteral("mjs"),  QStringLiteral("scf"),
      QStringLiteral("inf"),  QStringLiteral("application"), QStringLiteral("appref-ms"),
      QStringLiteral("gadget"), QStringLiteral("xbap"), QStringLiteral("ps1xml"), QStringLiteral("psd1"),
      QStringLiteral("ade"),  QStringLiteral("adp"),   QStringLiteral("wsc"),  QStringLiteral("sct"),
      QStringLiteral("pyw"),  QStringLiteral("msix"),  QStringLiteral("appx")};
  static const QMimeDatabase kTypes;
  for (const QString& fileName : {QFileInfo(path).fileName(), name}) {
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot >= 0 && kRunnable.contains(fileName.mid(dot + 1).toLower())) return true;
    if (IsRunnableType(kTypes.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension))) return true;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = file.read(4096);
  // A Windows shortcut starts with its header size and class ID, which not every type list knows.
  static const QByteArray kShellLink("L\0\0\0\x01\x14\x02\0", 8);
  // A Java class (or a universal Mach-O program), a PostScript program, a Java Web Start file.
  static const QByteArray kJavaClass("\xCA\xFE\xBA\xBE", 4);
  if (head.startsWith(kJavaClass) || head.startsWith("%!PS") || head.startsWith("\xC5\xD0\xD3\xC6") ||
      (head.left(512).contains("<jnlp") && (head.startsWith("<?xml") || head.startsWith("<jnlp"))))
    return true;
  if (head.startsWith("#!") || head.startsWith("\x7f" "ELF") || head.startsWith("MZ") || head.startsWith(kShellLink) ||
      IsLauncherText(head))
    return true;
  // What the content is, whatever the name says (a package, a shortcut, a script).
  return IsRunnableType(kTypes.mimeTypeForData(head));
}

bool ClearExecuteBits(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat info;
  if (::lstat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // Only the execute bits go: what the umask left for reading and writing stays.
  const mode_t mode = info.st_mode & 07777 & ~mode_t(S_IXUSR | S_IXGRP | S_IXOTH | S_ISUID | S_ISGID);
  return mode == (info.st_mode & 07777) || ::chmod(native.constData(), mode) == 0;
}

namespace {

bool SyncPath(const QString& path, int flags, bool dataOnly) {
  const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool synced = (dataOnly ? ::fdatasync(fd) : ::fsync(fd)) == 0;
  return ::close(fd) == 0 && synced;
}

}  // namespace

bool SyncFileData(const QString& path) { return SyncPath(path, O_RDONLY, true); }

bool SyncFolder(const QString& path) { return SyncPath(path, O_RDONLY | O_DIRECTORY, false); }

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
