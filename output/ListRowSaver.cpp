#include "output/ListRowSaver.h"

#include "engine/MailLibrary.h"
#include "engine/PSTEngineLibrary.h"
#include "engine/RecordAttachments.h"
#include "engine/records/PropertyTags.h"
#include "engine/records/QMRecords.h"
#include "output/SaveTypeItems.h"
#include "platform/automation/DispatchDriver.h"
#include "platform/automation/DispatchException.h"
#include "util/FileHelpers.h"
#include "util/TextHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QUuid>
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <climits>
#include <vector>

namespace {

constexpr DISPID kMailItemSaveAs = 0x48;
constexpr std::uint32_t kPidAttachData = 0x3701;
constexpr std::uint32_t kBinaryType = 0x0102;
// Attachments up to this size reach the mail item in memory; larger ones through a file.
constexpr std::int64_t kAttachmentInMemoryLimit = 64 * 1024 * 1024;
// The room a folder level leaves in a path for a file below it: the saves' hidden temporary name
// (".<32 hex digits>.part") and a short final name.
constexpr qsizetype kRoomForFileBytes = 64;
// The least room a folded level is made in: its tag and the start of the first name it folds.
constexpr qsizetype kLeastFoldedLevelBytes = 32;

// The levels from first on as one level name that takes at most maxBytes: their names joined,
// cut where they do not fit, and a tag of all of them that keeps two folded folders apart even
// where their names are cut alike. The same levels always give the same name.
QString FoldedLevel(const QStringList& levels, qsizetype first, qsizetype maxBytes) {
  const QStringList folded = levels.mid(first);
  const QString tag = QStringLiteral(" ~") +
      QString::fromLatin1(QCryptographicHash::hash(folded.join(u'/').toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
  return CleanFileNameLevel(LimitUtf8Bytes(folded.join(QStringLiteral(" - ")), int(maxBytes - tag.size()))) + tag;
}

}  // namespace

bool FitFolderLevels(const QString& folder, const QStringList& names, QStringList* fitted) {
  fitted->clear();
  std::vector<qsizetype> reach;  // the path's bytes up to and with each level
  qsizetype bytes = folder.toUtf8().size();
  for (const QString& name : names) {
    const QString level = FolderLevelName(name);
    if (level.isEmpty()) continue;
    *fitted << level;
    bytes += 1 + level.toUtf8().size();
    reach.push_back(bytes);
  }
  const qsizetype limit = PATH_MAX - 1 - kRoomForFileBytes;
  if (bytes <= limit) return true;
  // The deepest levels that fit keep their own names; the rest become one level below them.
  for (qsizetype kept = fitted->size() - 1; kept >= 0; --kept) {
    const qsizetype above = kept == 0 ? folder.toUtf8().size() : reach[size_t(kept - 1)];
    const qsizetype room = std::min<qsizetype>(kMaxPathLevelBytes, limit - above - 1);
    if (room < kLeastFoldedLevelBytes) continue;
    const QString last = FoldedLevel(*fitted, kept, room);
    *fitted = fitted->mid(0, kept) << last;
    return true;
  }
  return false;
}

bool PutAttachmentDataInRecord(CPSTEngineLibrary& engine, CQMAttachmentInfo* attachment) {
  CQMPropertyBag* bag = attachment->GetProperties();
  CQMPropertyList* tagged = bag ? bag->GetTaggedProperties() : nullptr;
  QByteArray data;
  if (!tagged || !engine.ReadPSTAttachmentData(attachment, &data, kAttachmentInMemoryLimit)) return false;
  CQMPropertyData* value = nullptr;
  for (CQMPropertyData* entry : *tagged)
    if (entry && static_cast<std::uint32_t>(entry->m_nId) == kPidAttachData) {
      value = entry;  // the first one is the one the mail item takes
      break;
    }
  if (!value) {
    value = new CQMPropertyData(kPidAttachData, kBinaryType);
    tagged->append(value);
  }
  value->m_nType = kBinaryType;
  value->m_strFile.clear();
  value->SetValue(data.constData(), static_cast<std::uint32_t>(data.size()));
  return true;
}

void RemoveEmptyFolders(const QStringList& made) {
  for (auto it = made.crbegin(); it != made.crend(); ++it) QDir().rmdir(*it);  // refused unless empty
}

QString AddFolderLevels(const QString& folderIn, const QStringList& names, QString* error, QStringList* madeOut) {
  return AddFolderLevels(folderIn, names, error, madeOut, nullptr);
}

QString AddFolderLevels(const QString& folderIn, const QStringList& names, QString* error, QStringList* madeOut,
                        ST_FOLDER_LEVELS* last) {
  if (folderIn.isEmpty()) return {};
  QStringList levels;
  const auto refuse = [&](const QString& shown, int reason) {
    *error = QStringLiteral("The folder \"%1\" cannot be made: %2.").arg(shown, FileErrorText(reason));
    return QString();
  };
  // Every level is fitted before the first is made: a path too long for a file below it leaves
  // no folder behind.
  if (!FitFolderLevels(folderIn, names, &levels)) return refuse(folderIn + u'/' + levels.join(u'/'), ENAMETOOLONG);
  errno = 0;
  QString folder = EnsureFolderExists(folderIn);
  if (folder.isEmpty()) return refuse(folderIn, errno ? errno : EIO);
  const QString base = folder;
  QStringList paths;
  if (last && last->m_strBase == base) {
    qsizetype shared = 0;
    while (shared < levels.size() && shared < last->m_lstNames.size() && shared < last->m_lstPaths.size() &&
           levels[shared] == last->m_lstNames[shared])
      ++shared;
    struct stat st;
    if (shared > 0 && ::lstat(QFile::encodeName(last->m_lstPaths[shared - 1]).constData(), &st) == 0 &&
        S_ISDIR(st.st_mode)) {
      paths = last->m_lstPaths.mid(0, shared);
      folder = paths.back();
    }
  }
  QStringList made;
  for (qsizetype i = paths.size(); i < levels.size(); ++i) {
    const QString& level = levels[i];
    const bool existed = QFileInfo::exists(folder + u'/' + level);
    const QString path = MakeFolderLevel(folder, level);
    const QFileInfo info(path);
    if (!info.isDir() || info.isSymLink()) {
      const int reason = errno ? errno : EIO;
      // The levels this call made hold nothing yet.
      RemoveEmptyFolders(made);
      if (last) *last = {};
      return refuse(folder + u'/' + level, reason);
    }
    if (!existed) made << path;
    paths << path;
    folder = path;
  }
  if (madeOut) *madeOut = made;
  if (last) *last = {base, levels, paths};
  return folder;
}

namespace {

QString ShownPath(const QString& folder, const QString& name, const QString& extension) {
  return folder + QLatin1Char('/') + (extension.isEmpty() ? name : name + QLatin1Char('.') + extension);
}

// The sentences for what the save-as answered the file holds no place for: how many of the
// item's attachments, and whether an event went without its dates.
QString LeftOutNote(const Variant& gaps, const QString& extension) {
  const VariantList& values = gaps.ToArray();
  const int attachments = values.empty() ? 0 : values[0].ToInt();
  const bool undated = values.size() > 1 && values[1].ToBool();
  const QString format = extension.mid(extension.startsWith(u'.') ? 1 : 0).toUpper();
  QStringList notes;
  if (undated) notes << QStringLiteral("Its dates were not saved: the item holds no start date the %1 format can hold.").arg(format);
  if (attachments > 0)
    notes << QStringLiteral("%1 %2 not saved: the %3 format holds none.")
                 .arg(attachments)
                 .arg(attachments == 1 ? QStringLiteral("attachment was") : QStringLiteral("attachments were"), format);
  return notes.join(QLatin1Char('\n'));
}

}  // namespace

bool WriteMailItemHidden(DispatchDriver& item, const QString& folderIn, const QString& name, const QString& extension,
                         int format, QString* folderOut, QString* tempOut, QString* error, QString* leftOut) {
  const QString folder = folderIn.isEmpty() ? QString() : EnsureFolderExists(folderIn);
  if (folder.isEmpty()) {
    *error = QStringLiteral("No file can be created in \"%1\".").arg(folderIn);
    return false;
  }
  const QString temp = folder + QStringLiteral("/.") + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".part");
  bool saved = false;
  try {
    const Variant gaps =
        item.InvokeHelper(kMailItemSaveAs, DISPATCH_METHOD, {Variant(temp), Variant(static_cast<std::int32_t>(format))});
    if (leftOut) *leftOut = LeftOutNote(gaps, extension);
    saved = QFileInfo(temp).size() > 0;
    if (!saved) *error = QStringLiteral("Nothing was written to \"%1\".").arg(ShownPath(folder, name, extension));
  } catch (const DispatchException& e) {
    *error = e.GetErrorMessage();
  } catch (const std::exception& e) {
    *error = QString::fromUtf8(e.what());
  }
  if (!saved) {
    QFile::remove(temp);
    return false;
  }
  *folderOut = folder;
  *tempOut = temp;
  return true;
}

bool PlaceItemFile(const QString& temp, const QString& folder, const QString& nameIn, const QString& extensionIn,
                   QString* pathOut, QString* error) {
  // The final name is taken only when the file is whole: the move into place never replaces a
  // file and numbers the name instead, so no name needs reserving by an empty file beforehand.
  QString name = nameIn;
  QString extension = extensionIn;
  const QString path = MoveToUniqueFilePath(temp, folder, name, extension);
  if (path.isEmpty()) {
    *error = QStringLiteral("The file \"%1\" could not be written: %2")
                 .arg(ShownPath(folder, nameIn, extensionIn), FileErrorText(errno));
    QFile::remove(temp);
    return false;
  }
  *pathOut = path;
  return true;
}

bool SaveMailItemFile(DispatchDriver& item, const QString& folderIn, const QString& name, const QString& extension,
                      int format, QString* pathOut, QString* error) {
  QString folder, temp;
  return WriteMailItemHidden(item, folderIn, name, extension, format, &folder, &temp, error) &&
         PlaceItemFile(temp, folder, name, extension, pathOut, error);
}

QString MakeRowFolder(const ST_SAVE_ROW& row, const ListSaveSettings& settings, const CQMPropertyBag* props,
                      bool withSubject, QString* error, QStringList* made) {
  if (settings.m_strWorkFolder.isEmpty()) {
    *error = settings.m_strWorkFolderProblem.isEmpty() ? QStringLiteral("There is no folder to save in.")
                                                       : settings.m_strWorkFolderProblem;
    return {};
  }
  QStringList levels;
  if (settings.m_bByFolderName) levels << row.m_lstFolderPath;
  if (settings.m_bByDate && props) levels << props->GetDisplayDate(settings.m_strDateFormat, 1);
  if (withSubject && settings.m_bBySubject)
    levels << CleanFileNameLevel(row.m_item.m_strSubject, {.fallback = QStringLiteral("Unknown")});
  return AddFolderLevels(settings.m_strWorkFolder, levels, error, made);
}

bool CListRowSaver::Fetch(const ST_SAVE_ROW& row, CQMMessageInfo* info, QString* error) {
  if (!row.m_strPstPath.isEmpty()) m_pEngine->SelectedPSTFile(row.m_strPstPath);
  m_pEngine->GetPSTMessageInformation(row.m_item.m_nLocator3, row.m_item.m_nLocator1,
                                      static_cast<std::uint32_t>(row.m_item.m_nLocator2), info, row.m_item.MarkerByte());
  if (info->GetProperties()) return true;
  const QString reason = m_pEngine->GetPSTErrorMessage();
  *error = QStringLiteral("The item could not be read") + (reason.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + reason);
  m_pEngine->RelesePSTData(info);
  return false;
}

bool CListRowSaver::WriteItem(const ST_SAVE_ROW& row, const ListSaveSettings& settings, int format,
                              const QString& extension, QString* folderOut, QString* tempOut, QString* error,
                              QString* lost, QStringList* madeOut) {
  CQMMessageInfo info;
  if (!Fetch(row, &info, error)) return false;
  if (lost) *lost = DescribeLostValues(info.GetProperties()->m_lstLost);
  m_pEngine->MapPSTNamedProperty(&info);
  if (CQMAttachmentList* attachments = info.GetAttachments())
    for (int i = 0; i < attachments->GetCount(); ++i)
      if (CQMAttachmentInfo* attachment = attachments->GetAt(i))
        if (!PutAttachmentDataInRecord(*m_pEngine, attachment))
          attachment->m_strFile = m_pEngine->SavePSTAttachment(QString(), attachment);
  DispatchDriver item;
  QString mailError;
  const bool built = m_pMail && m_pMail->CreateMailInPST(&item, &info, mailError, 0) == 1;
  QString folderError;
  QStringList made;
  const QString folder = built ? MakeRowFolder(row, settings, info.GetProperties(), false, &folderError, &made) : QString();
  m_pEngine->RelesePSTData(&info);
  if (!built) {
    *error = QStringLiteral("The mail item could not be built") + (mailError.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + mailError);
    return false;
  }
  if (folder.isEmpty()) {
    *error = folderError;
    m_pMail->ReleaseRedemptionPointer(&item);
    return false;
  }
  QString leftOut;
  const bool written =
      WriteMailItemHidden(item, folder, row.m_item.m_strSubject, extension, format, folderOut, tempOut, error, &leftOut);
  m_pMail->ReleaseRedemptionPointer(&item);
  // What the format has no place for is said on the row, or the folder would pass for whole items.
  if (written && lost && !leftOut.isEmpty()) *lost = lost->isEmpty() ? leftOut : *lost + QLatin1Char('\n') + leftOut;
  if (!written) RemoveEmptyFolders(made);
  else if (madeOut) *madeOut = made;
  return written;
}

bool CListRowSaver::SaveItem(const ST_SAVE_ROW& row, const ListSaveSettings& settings, int format,
                             const QString& extension, QString* error, int saveType, bool* passedOver,
                             QString* lost) {
  if (passedOver) {
    CQMMessageInfo info;
    if (!Fetch(row, &info, error)) return false;
    *passedOver = IsPassedOverBySaveType(saveType, info.GetProperties()->GetString(PropId::MessageClass));
    m_pEngine->RelesePSTData(&info);
    if (*passedOver) return false;
  }
  QString folder, temp, path;
  QStringList made;
  if (!WriteItem(row, settings, format, extension, &folder, &temp, error, lost, &made)) return false;
  if (PlaceItemFile(temp, folder, row.m_item.m_strSubject, extension, &path, error)) return true;
  RemoveEmptyFolders(made);
  return false;
}

int CListRowSaver::SaveAttachments(const ST_SAVE_ROW& row, const ListSaveSettings& settings, int* failed,
                                   int* incomplete, QString* error, int* found) {
  if (found) *found = 0;
  CQMMessageInfo info;
  if (!Fetch(row, &info, error)) return -1;
  QStringList made;
  const QString folder = MakeRowFolder(row, settings, info.GetProperties(), true, error, &made);
  if (folder.isEmpty()) {
    m_pEngine->RelesePSTData(&info);
    return -1;
  }
  // The engine writes each attachment into a hidden folder beside its final place; the file
  // takes its final name only once it is whole.
  const QString hidden =
      folder.isEmpty() ? QString() : folder + QStringLiteral("/.") + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".part");
  int saved = 0;
  if (CQMAttachmentList* attachments = info.GetAttachments()) {
    for (int i = 0; i < attachments->GetCount(); ++i) {
      CQMAttachmentInfo* attachment = attachments->GetAt(i);
      if (!attachment || !IsUserAttachmentOf(info, *attachment)) continue;
      if (found) ++*found;
      const QString written = hidden.isEmpty() || !QDir().mkpath(hidden) ? QString() : m_pEngine->SavePSTAttachment(hidden, attachment);
      const QString reason = m_pEngine->GetPSTErrorMessage();
      // A file with a reason is what could be read of a damaged attachment: kept, marked and
      // counted apart.
      const bool partial = !written.isEmpty() && !reason.isEmpty();
      QString placed;
      if (!written.isEmpty()) {
        const QString fileName = partial ? IncompleteFileName(QFileInfo(written).fileName()) : QFileInfo(written).fileName();
        const qsizetype dot = fileName.lastIndexOf(u'.');
        QString name = dot > 0 ? fileName.left(dot) : fileName;
        QString extension = dot > 0 ? fileName.mid(dot + 1) : QString();
        QString placeError;
        if (PlaceItemFile(written, folder, name, extension, &placed, &placeError)) {
          if (!partial) {
            ++saved;
            continue;
          }
          ++*incomplete;
          *error = QStringLiteral("The attachment \"%1\" could not be read completely; what could be read is saved as \"%2\".")
                       .arg(attachment->GetFileName(), placed);
          continue;
        }
        *error = placeError;
      } else {
        *error = QStringLiteral("The attachment \"%1\" could not be saved%2")
                     .arg(attachment->GetFileName(), reason.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + reason);
      }
      ++*failed;
    }
  }
  if (!hidden.isEmpty()) QDir(hidden).removeRecursively();
  // An item without attachments, or whose attachments all failed, leaves no folder of its own.
  RemoveEmptyFolders(made);
  m_pEngine->RelesePSTData(&info);
  return saved;
}
