#include "util/FileHelpers.h"

#include "util/TextHelpers.h"
#include "util/FileIdentity.h"

#include "platform/Folders.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Room a name keeps for itself and a counter when the extension is very long.
constexpr int kNameReserveBytes = 32;

const QString kUnknownName = QStringLiteral("Unknown");

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

bool Exists(const QString& path) { return ::access(Native(path).constData(), F_OK) == 0; }

QString StripTrailingSeparators(QString path) {
  while (path.endsWith(u'/')) path.chop(1);
  return path;
}

int Utf8Bytes(const QString& text) { return int(text.toUtf8().size()); }

bool IsPlainName(const QString& name) {
  return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/');
}

// The names in folder by their case-folded form.
using FoldedNames = QHash<QString, QString>;

FoldedNames ReadFoldedNames(const QString& folder) {
  FoldedNames names;
  DIR* dir = ::opendir(Native(folder.isEmpty() ? QStringLiteral("/") : folder).constData());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const QString name = QFile::decodeName(entry->d_name);
    names.insert(name.toCaseFolded(), name);
  }
  ::closedir(dir);
  return names;
}

// The files are often copied to Windows or written to a file system that ignores letter case:
// there "Report.pdf" and "REPORT.PDF" are one file, so a free name must differ from every entry
// of its folder in more than case. Reading a large folder for every file written would cost
// more than the write, so the names of the last folders used are kept with the names taken
// through here since. A name found among them is checked on disk (files may have gone); a name
// not found is free unless something else made it since, and then the exclusive create still
// refuses an exact match.
class TakenNames {
 public:
  // The entry of folder whose name differs from fileName at most in case; empty when none.
  QString Find(const QString& folder, const QString& fileName) {
    const QString folded = fileName.toCaseFolded();
    std::lock_guard guard(m_lock);
    FoldedNames& names = Names(folder);
    const auto found = names.constFind(folded);
    if (found == names.cend()) return {};
    if (Exists(folder + u'/' + *found)) return *found;
    // Files went away: numbering starts afresh from what the folder holds now.
    names = ReadFoldedNames(folder);
    m_counters.remove(folder);
    return names.value(folded);
  }

  bool Contains(const QString& folder, const QString& fileName) { return !Find(folder, fileName).isEmpty(); }

  // Whether the names kept for folder hold fileName (in any letter case), without asking the
  // disk: a numbered name passed over here that has gone since leaves a gap, never a clash.
  bool Known(const QString& folder, const QString& fileName) {
    std::lock_guard guard(m_lock);
    return Names(folder).contains(fileName.toCaseFolded());
  }

  void Add(const QString& folder, const QString& fileName) {
    std::lock_guard guard(m_lock);
    if (m_names.contains(folder)) m_names[folder].insert(fileName.toCaseFolded(), fileName);
  }

  // The number to try first for the file name key (name and extension, case-folded) in folder:
  // one past the last handed out, so that the thousandth file of one name does not walk the
  // nine hundred and ninety-nine before it. Claimed at once, so that threads placing files of
  // one name start from different numbers.
  qint64 ClaimCounter(const QString& folder, const QString& key) {
    std::lock_guard guard(m_lock);
    Names(folder);
    QHash<QString, qint64>& counters = m_counters[folder];
    const qint64 next = counters.value(key, -1) + 1;
    counters.insert(key, next);
    return next;
  }

  // Counter, claimed for key in folder, made no file (the placing failed): unless a later claim
  // came first, the next claim gets it again, so that a retry does not number past a name
  // that was never made.
  void CounterUnused(const QString& folder, const QString& key, qint64 counter) {
    std::lock_guard guard(m_lock);
    const auto counters = m_counters.find(folder);
    if (counters != m_counters.end() && counters->value(key, -1) == counter) counters->insert(key, counter - 1);
  }

  // Counter was used for key in folder (a file was placed or found there).
  void CounterUsed(const QString& folder, const QString& key, qint64 counter) {
    std::lock_guard guard(m_lock);
    if (!m_names.contains(folder)) return;
    QHash<QString, qint64>& counters = m_counters[folder];
    counters.insert(key, std::max(counters.value(key, -1), counter));
  }

  // Drops what is kept for path and the folders inside it, after the program removed them or
  // a file in them: numbering there starts afresh.
  void Forget(const QString& path) {
    std::lock_guard guard(m_lock);
    const QString inside = path + u'/';
    m_order.removeIf([&](const QString& folder) {
      if (folder != path && !folder.startsWith(inside)) return false;
      m_names.remove(folder);
      m_counters.remove(folder);
      return true;
    });
  }

 private:
  static constexpr qsizetype kFoldersKept = 16;

  // The names of folder, read when it is not among the folders kept; the folder used longest ago
  // makes room. A folder in use stays kept however many others are used in between (a save
  // that stages each file in a folder of its own keeps its target).
  FoldedNames& Names(const QString& folder) {
    if (m_names.contains(folder)) {
      if (m_order.constLast() != folder) m_order.move(m_order.indexOf(folder), m_order.size() - 1);
    } else {
      if (m_order.size() >= kFoldersKept) {
        const QString dropped = m_order.takeFirst();
        m_names.remove(dropped);
        m_counters.remove(dropped);
      }
      m_order << folder;
      m_names.insert(folder, ReadFoldedNames(folder));
    }
    return m_names[folder];
  }

  std::mutex m_lock;
  QHash<QString, FoldedNames> m_names;
  // The last number used per folder and case-folded file name; dropped with the folder's names.
  QHash<QString, QHash<QString, qint64>> m_counters;
  QStringList m_order;
};

TakenNames& TakenNamesOfFolders() {
  static TakenNames names;
  return names;
}

// The folder parent/other when parent holds one whose name differs from name only in case.
QString FolderIgnoringCase(const QString& parent, const QString& name) {
  const QString other = TakenNamesOfFolders().Find(parent, name);
  if (other.isEmpty()) return {};
  struct stat st;
  const QString path = parent + u'/' + other;
  return ::lstat(Native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) ? path : QString();
}

enum class LevelResult { Folder, Taken, Failed };

// The entry name of the folder parent as a folder of its own: Folder when it is one (a symbolic
// link is not, wherever it points) or was made now, Taken when something else has the name.
// Made and looked at relative to the open parent, so that the check and the make see the same
// folder.
LevelResult MakeRealFolderAt(const QString& parent, const QString& name) {
  const int dirFd = ::open(Native(parent.isEmpty() ? QStringLiteral("/") : parent).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return LevelResult::Failed;
  const QByteArray native = Native(name);
  LevelResult result = LevelResult::Failed;
  if (::mkdirat(dirFd, native.constData(), 0777) == 0) {
    TakenNamesOfFolders().Add(parent, name);
    result = LevelResult::Folder;
  } else if (errno == EEXIST) {
    struct stat st;
    const bool folder = ::fstatat(dirFd, native.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    result = folder ? LevelResult::Folder : LevelResult::Taken;
  }
  ::close(dirFd);
  return result;
}

// Names of the temporary files and folders a save writes before it renames them into place:
// ".<32 hex digits>.part", or "<final name>.<32 hex digits>.part" (and ".gsf-save-XXXXXX").
bool IsTemporarySaveName(const char* name) {
  const std::size_t length = std::strlen(name);
  // What libgsf's file output left when an earlier version of the program was killed mid-save.
  constexpr char kGsfSave[] = ".gsf-save-";
  if (length == sizeof kGsfSave - 1 + 6 && std::strncmp(name, kGsfSave, sizeof kGsfSave - 1) == 0) return true;
  constexpr std::size_t kTail = 1 + 32 + 5;  // ".<hex>.part"
  if (length < kTail || std::strcmp(name + length - 5, ".part") != 0) return false;
  const char* hex = name + length - kTail;
  if (*hex != '.') return false;
  for (int i = 1; i <= 32; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(hex[i]))) return false;
  return true;
}

timespec Now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// When this program started: temporary files older than that are left by a run that ended
// without finishing (a kill, a power cut); newer ones may belong to a run still going.
const timespec kProgramStart = Now();

bool OlderThanProgram(const struct stat& st) {
  return st.st_mtim.tv_sec < kProgramStart.tv_sec ||
         (st.st_mtim.tv_sec == kProgramStart.tv_sec && st.st_mtim.tv_nsec < kProgramStart.tv_nsec);
}

void RemoveContentsAt(int dirFd);
// Removes the entry name of the open folder dirFd, a folder with everything in it; a link is
// removed, never followed.
void RemoveEntryAt(int dirFd, const std::string& name);

// Once per folder in a program's life, as files are first placed there: the temporary files a
// save left there when it ended unfinished are removed. Links are removed, never followed.
void RemoveStaleSaveFiles(const QString& folder) {
  static std::mutex lock;
  static QSet<QString> swept;
  std::lock_guard guard(lock);
  if (folder.isEmpty() || swept.contains(folder)) return;
  swept.insert(folder);
  const int dirFd = ::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    struct stat st;
    if (IsTemporarySaveName(entry->d_name) && ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        OlderThanProgram(st))
      stale.push_back(entry->d_name);
  }
  for (const std::string& name : stale) RemoveEntryAt(dirFd, name);
  ::closedir(dir);
}

// Removes everything inside the open folder dirFd (which it closes); never follows a link.
void RemoveContentsAt(int dirFd) {
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int fd = ::dirfd(dir);
  for (const std::string& name : names) RemoveEntryAt(fd, name);
  ::closedir(dir);
}

void RemoveEntryAt(int dirFd, const std::string& name) {
  struct stat st;
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    const int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) RemoveContentsAt(sub);
    ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
  } else {
    ::unlinkat(dirFd, name.c_str(), 0);
  }
}

void RemoveTree(const QString& path) {
  TakenNamesOfFolders().Forget(path);
  const QByteArray native = Native(path);
  struct stat st;
  if (::lstat(native.constData(), &st) != 0) return;
  if (S_ISLNK(st.st_mode)) {
    ::unlink(native.constData());
    return;
  }
  if (!S_ISDIR(st.st_mode)) return;
  const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  RemoveContentsAt(fd);
  ::rmdir(native.constData());
}

enum class CreateResult { Created, Taken, Failed };

CreateResult CreateExclusive(const QString& path) {
  const QByteArray native = Native(path);
  int fd;
  do {
    fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    ::close(fd);
    return CreateResult::Created;
  }
  if (errno == EEXIST) return CreateResult::Taken;
  const int error = errno;
  struct stat st;
  if (::lstat(native.constData(), &st) == 0) return CreateResult::Taken;
  errno = error;  // why the create failed, not the look after it
  return CreateResult::Failed;
}

QString JoinFileName(const QString& name, const QString& extension) {
  return extension.isEmpty() ? name : name + u'.' + extension;
}

}  // namespace

namespace {

// The first of folder/name.extension, folder/name1.extension, ... that place accepts (anything
// but Taken), with name and extension cleaned and cut as GetUniqueFilePath describes, or used
// as they stand when asTyped.
QString PlaceUnique(const QString& folderIn, QString& name, QString& extension,
                    const std::function<CreateResult(const QString& path)>& place, bool asTyped = false) {
  QString folder = StripTrailingSeparators(folderIn);
  if (!asTyped) {
    name = CleanFileNameLevel(name, {.fallback = kUnknownName});
    extension = CleanFileNameLevel(extension, {.extension = true});
    while (extension.startsWith(u'.')) extension.remove(0, 1);
    while (extension.endsWith(u'.')) extension.chop(1);
  }
  if (folder.isEmpty()) return {};
  if (!Exists(folder)) {
    if (!folder.startsWith(u'/')) return {};
    const QString made = CreateFolderPath(folder);
    if (!made.isEmpty()) folder = made;
  }
  RemoveStaleSaveFiles(folder);

  const int extensionLimit = kMaxPathLevelBytes - 1 - kNameReserveBytes;
  if (!asTyped && Utf8Bytes(extension) > extensionLimit) extension = LimitUtf8Bytes(extension, extensionLimit);
  const int extensionBytes = extension.isEmpty() ? 0 : 1 + Utf8Bytes(extension);

  // When the name itself is taken, numbering starts after the last number used for it in this
  // folder, and a numbered name is checked against the names known for the folder only: the
  // disk is asked a fixed number of times per file (the name itself, then place, which never
  // replaces what exists) however many files share the name.
  TakenNames& taken = TakenNamesOfFolders();
  const QString key = JoinFileName(name, extension).toCaseFolded();
  QString candidate;
  QString path;
  for (qint64 counter = 0;; counter = counter == 0 ? std::max<qint64>(taken.ClaimCounter(folder, key), 1) : counter + 1) {
    const QString suffix = counter == 0 ? QString() : QString::number(counter);
    // Cleaned once more with its number: "COM" + "1" must not become a device name.
    candidate = asTyped ? name + suffix
                        : CleanFileNameLevel(
                              LimitUtf8Bytes(name, kMaxPathLevelBytes - extensionBytes - Utf8Bytes(suffix)) + suffix,
                              {.maxBytes = kMaxPathLevelBytes - extensionBytes, .fallback = kUnknownName});
    const QString fileName = JoinFileName(candidate, extension);
    path = folder + u'/' + fileName;
    // A name the user typed is taken only by that very name: the disk answers, letter case counts.
    if (!asTyped && (counter == 0 ? taken.Contains(folder, fileName) : taken.Known(folder, fileName))) continue;
    const CreateResult result = place(path);
    if (result != CreateResult::Failed) {
      taken.Add(folder, fileName);
      taken.CounterUsed(folder, key, counter);
    } else if (counter > 0) {
      taken.CounterUnused(folder, key, counter);
    }
    if (result != CreateResult::Taken) break;
  }
  name = candidate;
  return path;
}

// Moves source to path unless path exists; errno tells why when it fails.
CreateResult MoveNoReplace(const QByteArray& source, const QString& path) {
  const QByteArray target = Native(path);
  int result = ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE);
  if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the flag: a hard link refuses an existing name just the same.
    result = ::link(source.constData(), target.constData());
    if (result == 0) ::unlink(source.constData());
  }
  if (result != 0 && (errno == EPERM || errno == EOPNOTSUPP)) {
    // Nor hard links: the name is taken by an empty file first and the move goes over it.
    const CreateResult reserved = CreateExclusive(path);
    if (reserved != CreateResult::Created) return reserved;
    if (::rename(source.constData(), target.constData()) == 0) return CreateResult::Created;
    const int error = errno;
    ::unlink(target.constData());
    errno = error;
    return CreateResult::Failed;
  }
  if (result == 0) return CreateResult::Created;
  return errno == EEXIST ? CreateResult::Taken : CreateResult::Failed;
}

}  // namespace

QString GetUniqueFilePath(const QString& folder, QString& name, QString& extension) {
  return PlaceUnique(folder, name, extension, CreateExclusive);
}

QString GetUniqueFilePath(const QString& folder, QString& name, QString& extension,
                          const std::function<void(const QString& path)>& beforeReserving) {
  return PlaceUnique(folder, name, extension, [&](const QString& candidate) {
    if (Exists(candidate)) return CreateResult::Taken;
    beforeReserving(candidate);
    return CreateExclusive(candidate);
  });
}

QString GetUniqueChosenFilePath(const QString& folder, const QString& name, const QString& extension) {
  if (!Exists(folder)) {
    errno = ENOENT;
    return {};
  }
  QString typedName = name, typedExtension = extension;
  int error = 0;
  const QString path = PlaceUnique(
      folder, typedName, typedExtension,
      [&](const QString& candidate) {
        const CreateResult result = CreateExclusive(candidate);
        error = result == CreateResult::Failed ? errno : 0;
        return result;
      },
      true);
  if (path.isEmpty() || error != 0) {
    errno = error != 0 ? error : ENOENT;
    return {};
  }
  return path;
}

QString MoveToUniqueFilePath(const QString& source, const QString& folder, QString& name, QString& extension) {
  const QByteArray native = Native(source);
  bool moved = false;
  int error = 0;
  errno = 0;
  const QString path = PlaceUnique(folder, name, extension, [&](const QString& candidate) {
    const CreateResult result = MoveNoReplace(native, candidate);
    moved = result == CreateResult::Created;
    error = errno;
    return result;
  });
  if (moved) return path;
  errno = path.isEmpty() ? (errno ? errno : ENOENT) : error;
  return {};
}

QString IncompleteFileName(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  const QString extension = dot > 0 ? name.mid(dot) : QString();
  return name.left(name.size() - extension.size()) + QStringLiteral(" (incomplete)") + extension;
}

QString GetUniqueFilePathFor(const QString& folder, QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf(u'.');
  QString name = dot > 0 ? fileName.left(dot) : fileName;
  QString extension = dot > 0 ? fileName.mid(dot + 1) : QString();
  const QString path = GetUniqueFilePath(folder, name, extension);
  fileName = JoinFileName(name, extension);
  return path;
}

QString MakeFolderLevel(const QString& parentIn, const QString& name) {
  const QString cleaned = RemoveInvalidFileNameChars(name);
  const QString parent = StripTrailingSeparators(parentIn);
  if (parent.isEmpty()) return {};
  if (cleaned.isEmpty()) return parent + u'/';
  RemoveStaleSaveFiles(parent);
  // A folder whose name differs only in case is used as it stands, as a file system that
  // ignores case would: two such levels would become one where the files are copied to.
  if (!Exists(parent + u'/' + cleaned)) {
    const QString existing = FolderIgnoringCase(parent, cleaned);
    if (!existing.isEmpty()) return existing;
  }
  // The level is a folder of its own inside parent: a symbolic link there (which may lead out of
  // the target) or a file of that name is passed over for the next numbered name.
  for (int counter = 0; counter < 1000; ++counter) {
    const QString suffix = counter == 0 ? QString() : QString::number(counter);
    const QString level =
        counter == 0 ? cleaned
                     : CleanFileNameLevel(LimitUtf8Bytes(cleaned, kMaxPathLevelBytes - Utf8Bytes(suffix)) + suffix);
    const LevelResult made = MakeRealFolderAt(parent, level);
    if (made == LevelResult::Folder) return parent + u'/' + level;
    if (made == LevelResult::Failed) break;
  }
  return parent + u'/' + cleaned;
}

QString CreateFolderPath(const QString& path) {
  if (!path.startsWith(u'/')) return {};
  // The user's own path: its levels are made as they are named, for the job and its bookkeeping
  // alike; only names recovered from a file are cleaned (MakeFolderLevel).
  const QString cleanPath = QDir::cleanPath(path);
  QString built;
  for (const QString& level : cleanPath.split(u'/', Qt::SkipEmptyParts)) {
    const QString parent = built;
    built += u'/' + level;
    struct stat st;
    if (::stat(Native(built).constData(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      errno = ENOTDIR;
      return {};
    }
    if (errno != ENOENT) return {};
    if (::mkdir(Native(built).constData(), 0777) == 0) {
      TakenNamesOfFolders().Add(parent, level);
    } else if (errno != EEXIST || ::stat(Native(built).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return {};
    }
  }
  return built.isEmpty() ? QStringLiteral("/") : built;
}

QString MakeChosenFolder(const QString& path, QString* problem) {
  if (!QDir::isAbsolutePath(path)) {
    *problem = QStringLiteral("The folder \"%1\" is not a full path. Please type the full path of the folder.").arg(path);
    return {};
  }
  errno = 0;
  const QString made = CreateFolderPath(path);
  if (made.isEmpty()) {
    const int code = errno ? errno : EIO;
    const QString file = FileInFolderPathProblem(path, QStringLiteral("cannot be made"));
    *problem = file.isEmpty() ? QStringLiteral("The folder \"%1\" cannot be made: %2.").arg(path, FileErrorText(code))
                              : file + QLatin1Char('.');
    return {};
  }
  if (const QString refused = FolderWriteProblem(made); !refused.isEmpty()) {
    *problem = refused;
    return {};
  }
  return made;
}

QString FileInFolderPath(const QString& path) {
  if (!QDir::isAbsolutePath(path)) return {};
  QString built;
  for (const QString& level : QDir::cleanPath(path).split(u'/', Qt::SkipEmptyParts)) {
    built += u'/' + level;
    struct stat st;
    if (::stat(Native(built).constData(), &st) != 0) return {};
    if (!S_ISDIR(st.st_mode)) return built;
  }
  return {};
}

QString FileInFolderPathProblem(const QString& path, const QString& missing) {
  const QString file = FileInFolderPath(path);
  if (file.isEmpty()) return {};
  const QString notFolder = QStringLiteral("\"%1\" is a file, not a folder").arg(file);
  return file == QDir::cleanPath(path) ? notFolder
                                       : QStringLiteral("The folder \"%1\" %2: ").arg(path, missing) + notFolder;
}

QString FolderWriteProblem(const QString& folder) {
  // Tried, not judged from the modes: a read-only mount, a share or a right the modes do not show
  // refuses only the attempt.
  QByteArray probe = QFile::encodeName(QDir(folder).filePath(QStringLiteral(".pelinor-XXXXXX")));
  const int fd = ::mkstemp(probe.data());
  if (fd >= 0) {
    ::close(fd);
    ::unlink(probe.constData());
    return {};
  }
  return QStringLiteral("The folder \"%1\" cannot be written: %2. Please choose another folder.").arg(folder, FileErrorText(errno));
}

QString EnsureFolderExists(const QString& path) { return Exists(path) ? path : CreateFolderPath(path); }

QString MakeSubFolder(const QString& parentIn, const QString& name) {
  const QString parent = StripTrailingSeparators(parentIn);
  if (parent.isEmpty()) return {};
  const QString path = parent + u'/' + RemoveInvalidFileNameChars(name);
  return Exists(path) ? path : CreateFolderPath(path);
}

bool FileExistsIn(const QString& folderIn, const QString& nameIn, const QString& extensionIn) {
  const QString folder = StripTrailingSeparators(folderIn.trimmed());
  const QString name = nameIn.trimmed();
  if (folder.isEmpty() || name.isEmpty()) return false;
  return Exists(folder + u'/' + JoinFileName(name, extensionIn.trimmed()));
}

bool DeleteFileIn(const QString& folderIn, const QString& fileName) {
  const QString folder = StripTrailingSeparators(folderIn);
  if (folder.isEmpty() || !IsPlainName(fileName)) return false;
  TakenNamesOfFolders().Forget(folder);
  return ::unlink(Native(folder + u'/' + fileName).constData()) == 0;
}

void DeleteFolderContents(const QString& parentIn, const QString& folderNameIn) {
  const QString parent = StripTrailingSeparators(parentIn.trimmed());
  const QString folderName = folderNameIn.trimmed();
  if (parent.isEmpty() || !IsPlainName(folderName)) return;
  RemoveTree(parent + u'/' + folderName);
}

void DeleteFolderTree(const QString& pathIn) {
  const QString path = pathIn.trimmed();
  if (path.isEmpty() || !Exists(path)) return;
  const qsizetype slash = path.lastIndexOf(u'/');
  if (slash > 0) DeleteFolderContents(path.left(slash), path.mid(slash + 1));
}

FileIdentity FileIdentityOf(const QString& path) {
  struct stat st;
  if (::stat(Native(path).constData(), &st) != 0) return {};
  const auto nanoseconds = [](const timespec& t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; };
  return {quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
          std::max(nanoseconds(st.st_mtim), nanoseconds(st.st_ctim))};
}

bool IsSameFile(const QString& a, const QString& b) {
  const FileIdentity first = FileIdentityOf(a), second = FileIdentityOf(b);
  return first.inode != 0 && first.device == second.device && first.inode == second.inode;
}

qint64 GetFileSize64(const QString& path) {
  struct stat st;
  if (::stat(Native(path).constData(), &st) != 0) return -1;
  return S_ISDIR(st.st_mode) ? 0 : qint64(st.st_size);
}

QString GetProgramFolder() { return StripTrailingSeparators(ProgramFolder()); }

QString GetTempFolder() { return StripTrailingSeparators(PrivateTempFolder()); }
