#pragma once
// The e-mail mapping: pairs of a source (display name or address) and the SMTP address that
// replaces it, kept in "TarvoxEmailMapp.dat" in the archive encoding: reserved int32 0,
// reserved int32 0, the source texts as a counted list, the target texts as a counted list.

#include "jobs/SourceFilterPage.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

class CDataArchiveReader;
class CDataArchiveWriter;

struct ST_EMAIL_MAPPING {
  qint32 m_nReserved1 = 0;
  qint32 m_nReserved2 = 0;
  QStringList m_lstSource;
  QStringList m_lstTarget;

  void Clear();
  void Serialize(CDataArchiveWriter& archive) const;
  // Appends to both lists; false when the data ran out (what was read before stays).
  bool Serialize(CDataArchiveReader& archive);
  // The number of usable pairs: the i-th source goes with the i-th target.
  int PairCount() const { return static_cast<int>(qMin(m_lstSource.size(), m_lstTarget.size())); }
};

// Why a pair cannot be a translation, as a clause ("its target ... is not one mail address");
// empty when it can. The source is a display name or an address on one line, the target one
// mail address (IsMailAddress); both are taken trimmed. The translation dialog, the grid's CSV
// import and the dialog's OK keep to this one rule.
QString EmailTranslationProblem(const QString& source, const QString& target);

// "TarvoxEmailMapp.dat" in the per-user data folder.
QString EmailMappingFilePath();

// Writes the record through a temporary file renamed over the old one. False with the reason
// in error when the file cannot be written; the old file then stays as it was.
bool SaveEmailMappingFile(const QString& path, const ST_EMAIL_MAPPING& record, QString& error);

// False at once (error untouched) when the file does not exist. Otherwise error is emptied and
// the file read into record; a file that cannot be read sets error, a damaged or cut one gives
// false with an empty error and keeps the entries read before the damage.
bool LoadEmailMappingFile(const QString& path, ST_EMAIL_MAPPING& record, QString& error);


// The filter page's handle on the e-mail mapping of the process-wide target-store engine: every
// export translates addresses through that one engine.
class CGlobalEmailMapping : public CEmailMappingHost {
 public:
  void ClearEmailMapping() override;
  // Reads the e-mail mapping file; a missing or unreadable file leaves the mapping empty.
  void LoadEmailMapping(int translateRecipients) override;
};
