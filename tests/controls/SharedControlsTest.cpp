/*
 * Tests shared Qt controls: a group box fitting its caption radio button to the text, a splitter
 * whose lock blocks dragging and changes the cursor, and a docking pane's sample tree. They also
 * test the web preview's request filter, first on bare URLs and folders and then against real page
 * loads. Table-driven cases run under SCOPED_TRACE so a failure names its case. The browser tests
 * write pages into temporary folders and wait for loadFinished before checking what the page could
 * reach.
 */
#include "controls/CheckBoxGridBase.h"
#include "controls/QMFolderDockingView.h"
#include "controls/TarvoxGroupStatic.h"
#include "controls/UsefulSplitterWnd.h"
#include "controls/WebBrowser2.h"
#include "tests/support/WaitFor.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSplitterHandle>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

TEST(TarvoxGroupStatic, FitsTheCaptionRadioButtonToItsText) {
  QDialog dialog;
  auto* caption = new QRadioButton(QStringLiteral("Export in Existing PST"), &dialog);
  // Only the caption carries id 1098, so the cases with id 0 and 4242 find nothing to fit and must
  // leave its geometry as it was.
  SetControlId(caption, 1098);
  const QRect original(12, 30, 40, 18);
  const int textWidth = QFontMetrics(caption->font()).horizontalAdvance(caption->text());

  // Expected widths are the measured text plus the extra margin, raised to 22 when smaller; with a
  // 150-pixel text, extra 20 expects 172 and extra 30 expects 180, while the height of 18 and the
  // top-left corner (12, 30) stay unchanged.
  struct Case {
    const char* name;
    bool withDialog;
    int id;
    int extra;
    int expectedWidth;  // -1: left as it was
  } cases[] = {
      {"extra 20 counts as 22", true, 1098, 20, textWidth + 22},
      {"extra 0 counts as 22", true, 1098, 0, textWidth + 22},
      {"extra 30 is kept", true, 1098, 30, textWidth + 30},
      {"no dialog", false, 1098, 20, -1},
      {"id 0", true, 0, 20, -1},
      {"unknown id", true, 4242, 20, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restored before each case so a fit from an earlier case cannot make a later one pass.
    caption->setGeometry(original);
    CTarvoxGroupStatic group(&dialog);
    group.FitCaptionControl(c.withDialog ? &dialog : nullptr, c.id, c.extra);
    // The dialog and id are recorded even in the cases that leave the caption alone.
    EXPECT_EQ(group.m_pCaptionDialog, c.withDialog ? &dialog : nullptr);
    EXPECT_EQ(group.m_nCaptionControlId, c.id);
    const QRect expected = c.expectedWidth < 0 ? original : QRect(original.topLeft(), QSize(c.expectedWidth, 18));
    EXPECT_EQ(caption->geometry(), expected);
  }
}

TEST(UsefulSplitterWnd, LockedBarsCannotBeDraggedUnlockedOnesCan) {
  for (int locked : {1, 0}) {
    SCOPED_TRACE(locked);
    CUsefulSplitterWnd splitter(Qt::Horizontal);
    // A default-constructed splitter starts locked, so dragging must be unlocked explicitly.
    EXPECT_EQ(CUsefulSplitterWnd().m_bLocked, 1);
    splitter.addWidget(new QWidget);
    splitter.addWidget(new QWidget);
    splitter.resize(400, 200);
    splitter.setSizes({200, 200});
    // The lock is set after the panes are split 200/200 and before the window is shown.
    splitter.m_bLocked = locked;
    splitter.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&splitter));
    QSplitterHandle* handle = splitter.handle(1);
    const QList<int> before = splitter.sizes();
    const QPoint start = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    // Built by hand so the move reports the left button as held; it carries the handle 60 pixels
    // right, which an unlocked splitter must follow by growing its first pane.
    QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(60, 0)), handle->mapToGlobal(QPointF(start + QPoint(60, 0))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &move);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(60, 0));
    if (locked) {
      EXPECT_EQ(splitter.sizes(), before);
    } else {
      EXPECT_GT(splitter.sizes().first(), before.first());
    }
    // The cursor shape is read after the handle gets an Enter event: an arrow when locked, the
    // horizontal split cursor otherwise.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(handle, &enter);
    EXPECT_EQ(handle->cursor().shape(), locked ? Qt::ArrowCursor : Qt::SplitHCursor);
  }
}

TEST(QMFolderDockingView, HoldsItsSampleTree) {
  CQMFolderDockingView pane;
  // The pane builds one root with two children when constructed, with nothing loaded.
  ASSERT_EQ(pane.Tree()->topLevelItemCount(), 1);
  const QTreeWidgetItem* root = pane.Tree()->topLevelItem(0);
  EXPECT_EQ(root->text(0), QStringLiteral("Root 1"));
  ASSERT_EQ(root->childCount(), 2);
  EXPECT_EQ(root->child(0)->text(0), QStringLiteral("Item 1"));
  EXPECT_EQ(root->child(1)->text(0), QStringLiteral("Item 2"));
}

TEST(WebBrowser2, AdmitsOnlyLocalAndEmbeddedParts) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"file:///tmp/item.mht", true},        {"qrc:/images/pelinor.svg", true},
      {"data:image/png;base64,AAAA", true},  {"cid:part1.0123@example", true},
      {"about:blank", true},                 {"http://tracker.example/pixel.gif", false},
      {"https://example.com/", false},       {"HTTPS://EXAMPLE.COM/", false},
      {"ftp://example.com/file", false},     {"ws://example.com/socket", false},
      {"file://server/share/item.mht", false}, {"javascript:alert(1)", false},
  };
  // Local, embedded and blank schemes pass; every remote scheme fails whatever its letter case,
  // and so do a file URL that names a host and a script URL.
  for (const Case& c : cases)
    EXPECT_EQ(LocalOnlyRequestInterceptor::IsAllowed(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;
}

// A mail that refers to other local files: only the preview's own folder is admitted.
TEST(WebBrowser2, AdmitsFilesOnlyInsideThePagesFolder) {
  // The layout puts a secret file beside the preview folder, not inside it, with a symbolic link
  // inside parts that leads to it.
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString preview = root.path() + QStringLiteral("/preview");
  const QString secret = root.path() + QStringLiteral("/home/.ssh/id_rsa");
  ASSERT_TRUE(QDir().mkpath(preview + QStringLiteral("/parts")));
  ASSERT_TRUE(QDir().mkpath(QFileInfo(secret).absolutePath()));
  for (const QString& path : {secret, preview + QStringLiteral("/parts/image.png"), preview + QStringLiteral("/item.html")}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
  }
  ASSERT_TRUE(QFile::link(secret, preview + QStringLiteral("/parts/link")));
  LocalOnlyRequestInterceptor interceptor;
  // Before a folder is set, no file is admitted, not even the page itself.
  EXPECT_FALSE(interceptor.Admits(QUrl::fromLocalFile(preview + QStringLiteral("/item.html"))));  // none admitted yet
  // The cases include a sibling folder whose name starts with the admitted one, a ../ escape and a
  // link leading outside; all must be refused, so a plain text prefix match would not pass them.
  interceptor.SetAdmittedFolder(preview + QStringLiteral("/"));
  struct Case {
    QString url;
    bool admitted;
  };
  const Case cases[] = {
      {QUrl::fromLocalFile(preview + QStringLiteral("/item.html")).toString(), true},
      {QUrl::fromLocalFile(preview + QStringLiteral("/parts/image.png")).toString(), true},
      {QUrl::fromLocalFile(secret).toString(), false},
      {QStringLiteral("file://") + preview + QStringLiteral("/../home/.ssh/id_rsa"), false},
      {QUrl::fromLocalFile(preview + QStringLiteral("/parts/link")).toString(), false},
      {QUrl::fromLocalFile(preview + QStringLiteral("-other/item.html")).toString(), false},
      {QStringLiteral("file:///etc/passwd"), false},
      {QStringLiteral("cid:part1@example"), true},
      {QStringLiteral("https://example.com/"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(interceptor.Admits(QUrl(c.url)), c.admitted) << c.url.toStdString();
  // Even with the root as admitted folder, a system file outside the preview stays refused.
  interceptor.SetAdmittedFolder(QStringLiteral("/"));
  EXPECT_FALSE(interceptor.Admits(QStringLiteral("file:///etc/passwd")));

  // A page whose frame points at the key: the request is blocked.
  {
    // Rewrites the page with a frame aimed at the secret, this time loaded by a real browser.
    QFile page(preview + QStringLiteral("/item.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write(QStringLiteral("<html><body><iframe src=\"%1\"></iframe></body></html>")
                   .arg(QUrl::fromLocalFile(secret).toString())
                   .toUtf8());
  }
  CWebBrowser2 browser;
  QSignalSpy loaded(&browser, &QWebEngineView::loadFinished);
  ASSERT_TRUE(browser.Navigate2(preview + QStringLiteral("/item.html")));
  ASSERT_TRUE(loaded.wait(60000));
  // The browser's count of refused requests must reach at least one within ten seconds after the
  // load.
  ASSERT_EVENTUALLY(browser.BlockedRequests() >= 1, 10000);
}

TEST(WebBrowser2, ShowsALocalPageWithoutRunningScriptsOrLoadingRemoteParts) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  // The page's remote image points at a server of the test's own, which must see no request.
  QTcpServer server;
  // Listens on a free local port, so any request for the image would show as a pending connection.
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  const QString page = folder.path() + QStringLiteral("/item.html");
  {
    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The script would rename the page, so an unchanged title shows that scripts did not run.
    file.write(QStringLiteral("<html><head><title>recovered</title></head><body>"
                              "<script>document.title = 'script ran';</script>"
                              "<img src=\"http://127.0.0.1:%1/pixel.gif\">Body text</body></html>")
                   .arg(server.serverPort())
                   .toUtf8());
  }
  CWebBrowser2 browser;
  ASSERT_TRUE(browser.Create(QString(), QStringLiteral("preview"), 0, QRect(0, 0, 400, 300), nullptr, 1));
  browser.SetVisible(true);
  // A remote address is refused before any load starts.
  EXPECT_FALSE(browser.Navigate2(QStringLiteral("https://example.com/")));
  QSignalSpy loaded(&browser, &QWebEngineView::loadFinished);
  ASSERT_TRUE(browser.Navigate2(page));
  ASSERT_TRUE(loaded.wait(60000));
  // The load's success flag, taken from the first signal's argument.
  EXPECT_TRUE(loaded.first().first().toBool());
  EXPECT_EQ(browser.title(), QStringLiteral("recovered"));
  // The page has finished loading, its image given up: no connection reached the server. (The
  // request is refused before the request filter sees it, as a local page may not reach remote
  // addresses at all, so the filter's count says nothing here.)
  QCoreApplication::processEvents();
  EXPECT_FALSE(server.hasPendingConnections());
}
