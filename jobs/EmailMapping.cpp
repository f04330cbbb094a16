#include "jobs/EmailMapping.h"

#include "mailstore/TargetStoreEngine.h"

#include "jobs/DataArchive.h"
#include "util/MailAddress.h"
#include "util/TextHelpers.h"

void ST_EMAIL_MAPPING::Clear() {
  m_nReserved1 = 0;
  m_nReserved2 = 0;
  m_lstSource.clear();
  m_lstTarget.clear();
}

void ST_EMAIL_MAPPING::Serialize(CDataArchiveWriter& archive) const {
  archive.WriteInt32(m_nReserved1);
  archive.WriteInt32(m_nReserved2);
  archive.WriteTextList(m_lstSource);
  archive.WriteTextList(m_lstTarget);
}

bool ST_EMAIL_MAPPING::Serialize(CDataArchiveReader& archive) {
  return archive.ReadInt32(m_nReserved1) && archive.ReadInt32(m_nReserved2) &&
         archive.ReadTextList(m_lstSource) && archive.ReadTextList(m_lstTarget);
}

QString EmailTranslationProblem(const QString& source, const QString& target) {
  const QString s = source.trimmed();
  const QString t = target.trimmed();
  if (s.isEmpty()) return QStringLiteral("its source is empty");
  if (SingleLineText(s) != s) return QStringLiteral("its source holds a line break or other control character");
  if (t.isEmpty()) return QStringLiteral("its target is empty");
  if (!IsMailAddress(t)) return QStringLiteral("its target \"%1\" is not one mail address").arg(ShownName(t));
  return QString();
}

QString EmailMappingFilePath() { return DataFilePath(QStringLiteral("TarvoxEmailMapp.dat")); }

bool SaveEmailMappingFile(const QString& path, const ST_EMAIL_MAPPING& record, QString& error) {
  CDataArchiveWriter archive;
  record.Serialize(archive);
  return SaveDataFile(path, archive.Bytes(), &error);
}

bool LoadEmailMappingFile(const QString& path, ST_EMAIL_MAPPING& record, QString& error) {
  QByteArray bytes;
  QString reason;
  if (!LoadDataFile(path, bytes, &reason)) {
    if (!reason.isEmpty()) error = reason;
    return false;
  }
  error.clear();
  CDataArchiveReader archive(bytes);
  return record.Serialize(archive);
}

void CGlobalEmailMapping::ClearEmailMapping() { GlobalTargetStoreEngine().ClearEmailMapping(); }

void CGlobalEmailMapping::LoadEmailMapping(int translateRecipients) {
  ST_EMAIL_MAPPING mapping;
  QString error;  // a missing or damaged file leaves the mapping empty or holding what was read
  LoadEmailMappingFile(EmailMappingFilePath(), mapping, error);
  GlobalTargetStoreEngine().LoadEmailMapping(translateRecipients, mapping.m_lstSource, mapping.m_lstTarget);
}
