#pragma once
// The viewer in which the preview shows an item's body: a web view with scripts and plugins
// off that loads only local and embedded parts, so recovered mail never reaches the network.

#include "platform/WinTypes.h"

#include <QMutex>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <atomic>

// Admits file, resource and embedded (data, cid, mid, blob, about) addresses only, and files
// only inside the folder of the page being shown: a recovered mail must not pull in other
// local files (keys, documents) by reference.
class LocalOnlyRequestInterceptor : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT

 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

  // The scheme check alone.
  static bool IsAllowed(const QUrl& url);
  // IsAllowed, and a file: address only when it names a file inside the admitted folder (links
  // resolved). Without an admitted folder no file is admitted.
  bool Admits(const QUrl& url) const;
  void SetAdmittedFolder(const QString& folder);
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;
  int BlockedCount() const { return m_blocked.load(); }

 private:
  mutable QMutex m_mutex;
  QString m_folder;  // canonical, without a trailing separator
  std::atomic<int> m_blocked{0};
};

class CWebBrowser2 : public QWebEngineView {
  Q_OBJECT

 public:
  explicit CWebBrowser2(QWidget* parent = nullptr);

  // Creates the control as a child of parent at rect with the given name and control id; the
  // class name and the creation context are not used.
  bool Create(const QString& className, const QString& windowName, UINT style, const QRect& rect,
              QWidget* parent, UINT id, void* context = nullptr);

  void SetVisible(bool visible) { setVisible(visible); }
  void SetTheaterMode(bool on) { m_bTheaterMode = on; }
  void SetMenuBar(bool on) { m_bMenuBar = on; }
  // Shows a local file (a path or a file: address); anything else is refused. The page may
  // refer to files of its own folder only.
  bool Navigate2(const QString& address);

  int BlockedRequests() const { return m_pInterceptor->BlockedCount(); }
  LocalOnlyRequestInterceptor* Interceptor() const { return m_pInterceptor; }

 private:
  LocalOnlyRequestInterceptor* m_pInterceptor;
  bool m_bTheaterMode = false;
  bool m_bMenuBar = false;
};
