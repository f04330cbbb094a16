#pragma once
// The client of dirquery.so, the directory library that lists a domain's Exchange servers and
// their mailboxes. It loads the library once, when constructed, and looks each export up by
// name at each call.

#include "platform/Library.h"

#include <QList>
#include <QString>

struct ST_EXCHANGE;

class CADSILibrary {
 public:
  CADSILibrary();
  // A library at another path (tests load a missing or private copy).
  explicit CADSILibrary(const QString& libraryPath);
  ~CADSILibrary();
  CADSILibrary(const CADSILibrary&) = delete;
  CADSILibrary& operator=(const CADSILibrary&) = delete;

  // 0 on success; the library makes the group list, one group per Exchange server.
  int GetExchangeName(const QString& domain, const QString& userName, const QString& password,
                      QList<ST_EXCHANGE*>** groups, QString* error);
  // 0 on success; fills the group's mailbox list.
  int FillMailboxes(ST_EXCHANGE* group, QString* error);
  void CloseConnection();
  // Ends a listing running on another thread at its next page of results (and every later
  // one, until called with false).
  void RequestStop(bool stop);
  // Frees a list the library made and leaves the pointer null; a null pointer is left alone.
  void ReleaseList(QList<ST_EXCHANGE*>** groups);

  bool IsLoaded() const { return m_hModule != nullptr; }
  const QString& LoadError() const { return m_strError; }

 private:
  void* Function(const char* name) const;
  // Says that the library lacks the function; returns the failure code.
  static int MissingFunction(const char* name, QString* error);

  LibraryHandle m_hModule = nullptr;
  QString m_strError;
};
