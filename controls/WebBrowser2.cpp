/*
 * Sets up a web view whose page uses one shared in-memory profile and routes every request through
 * an interceptor. Scripts, plugins and remote access from local content are switched off.
 * Navigate2 turns the address into a URL and checks its scheme. It then sets the interceptor's
 * admitted folder to the shown file's folder before loading, so sub-resources are judged against
 * that folder.
 */
#include "controls/WebBrowser2.h"

#include "controls/CheckBoxGridBase.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

namespace {

// One profile for every viewer, kept in memory only: recovered mail leaves no cache on disk.
QWebEngineProfile* ViewerProfile() {
  // Built once, on the first call; the application object owns the profile.
  static QWebEngineProfile* profile = [] {
    auto* p = new QWebEngineProfile(QCoreApplication::instance());
    p->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    p->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    return p;
  }();
  return profile;
}

}  // namespace

bool LocalOnlyRequestInterceptor::IsAllowed(const QUrl& url) {
  static const QStringList allowed = {QStringLiteral("file"), QStringLiteral("qrc"),  QStringLiteral("data"),
                                      QStringLiteral("cid"),  QStringLiteral("mid"),  QStringLiteral("blob"),
                                      QStringLiteral("about")};
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("file") && !url.host().isEmpty()) return false;  // no remote shares
  return allowed.contains(scheme);
}

bool LocalOnlyRequestInterceptor::Admits(const QUrl& url) const {
  if (!IsAllowed(url)) return false;
  if (url.scheme().toLower() != QLatin1String("file")) return true;
  // The canonical path resolves links and is empty for a missing file, which is then refused.
  const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
  QMutexLocker lock(&m_mutex);
  // The separator check keeps the folder /a/b from admitting /a/bc/x.
  return !m_folder.isEmpty() && !path.isEmpty() && (path == m_folder || path.startsWith(m_folder + u'/'));
}

void LocalOnlyRequestInterceptor::SetAdmittedFolder(const QString& folder) {
  // An empty folder, or one that does not exist, leaves no admitted folder.
  const QString canonical = folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
  QMutexLocker lock(&m_mutex);
  // The root would admit every file.
  m_folder = canonical == QLatin1String("/") ? QString() : canonical;
}

void LocalOnlyRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
  if (Admits(info.requestUrl())) return;
  info.block(true);
  ++m_blocked;
}

CWebBrowser2::CWebBrowser2(QWidget* parent) : QWebEngineView(parent) {
  auto* page = new QWebEnginePage(ViewerProfile(), this);
  // The interceptor is a child of the page and is deleted with it.
  m_pInterceptor = new LocalOnlyRequestInterceptor(page);
  page->setUrlRequestInterceptor(m_pInterceptor);
  QWebEngineSettings* settings = page->settings();
  settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
  setPage(page);
  setContextMenuPolicy(Qt::NoContextMenu);
}

bool CWebBrowser2::Create(const QString&, const QString& windowName, UINT, const QRect& rect, QWidget* parent,
                          UINT id, void*) {
  setParent(parent);
  setGeometry(rect);
  setWindowTitle(windowName);
  // An id of 0 leaves the control without an id.
  if (id != 0) SetControlId(this, int(id));
  return true;
}

bool CWebBrowser2::Navigate2(const QString& address) {
  QUrl url = QUrl(address);
  // A string without a scheme, or an absolute path, is read as a local file; for example, the path
  // /tmp/x/body.htm is made a file: address.
  if (url.scheme().isEmpty() || QFileInfo(address).isAbsolute()) url = QUrl::fromLocalFile(address);
  if (!LocalOnlyRequestInterceptor::IsAllowed(url)) return false;
  // Only the shown file's own folder is admitted; a non-file address admits no file at all.
  m_pInterceptor->SetAdmittedFolder(url.isLocalFile() ? QFileInfo(url.toLocalFile()).absolutePath() : QString());
  load(url);
  return true;
}
