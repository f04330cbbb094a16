#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <memory>

#include "browse/preview/DlgDefultPriview.h"
#include "browse/preview/DlgItemPriview.h"
#include "browse/preview/QMPreviewView.h"
#include "controls/WebBrowser2.h"
#include "engine/records/QMRecords.h"

namespace {

constexpr int kWaitMs = 30000;

QString PlainText(CWebBrowser2* browser) {
  auto text = std::make_shared<QString>();
  auto done = std::make_shared<bool>(false);
  browser->page()->toPlainText([text, done](const QString& t) {
    *text = t;
    *done = true;
  });
  QTest::qWaitFor([&] { return *done; }, kWaitMs);
  return *text;
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

TEST(PreviewView, StartsOnTheDefaultPageAndSwitchesWithTheItem) {
  QWidget host;
  CQMPreviewView pane(QStringLiteral("Item Preview"), &host);
  EXPECT_TRUE(pane.IsDefaultPageShown());
  EXPECT_EQ(pane.DefaultPage()->TitleLabel()->text(), QStringLiteral("Tarvox Pelinor"));
  EXPECT_TRUE(pane.DefaultPage()->DescriptionLabel()->text().startsWith(
      QStringLiteral("Recover your corrupted PST files and deleted items")));
  const QStringList tabs = {pane.Tabs()->tabText(0), pane.Tabs()->tabText(1), pane.Tabs()->tabText(2),
                            pane.Tabs()->tabText(3)};
  EXPECT_EQ(tabs, QStringList({"Item Body", "Item Property", "Recipient", "Attachment"}));
  EXPECT_TRUE(pane.ItemPage()->SentCaption()->isHidden()) << "no header before the first item";
  EXPECT_TRUE(pane.ItemPage()->DateCaption()->isHidden());

  // A record moves the pane to its tabs; the active tab stays for the next item.
  CQMMessageInfo record;
  pane.Tabs()->setCurrentIndex(CQMPreviewView::kAttachmentTab);
  pane.ShowItem(&record);
  EXPECT_FALSE(pane.IsDefaultPageShown());
  EXPECT_EQ(pane.Tabs()->currentIndex(), CQMPreviewView::kAttachmentTab);
  int selected = -1;
  EXPECT_EQ(pane.CountAttachmentRows(selected), 0);
  EXPECT_EQ(selected, 0);
  pane.ShowItem(nullptr);
  EXPECT_TRUE(pane.IsDefaultPageShown());
  EXPECT_EQ(pane.CountAttachmentRows(selected), 0) << "the default page has no active attachment tab";
}

// A body that cannot be shown says why in the body area instead of keeping the last page.
TEST(PreviewView, BodyThatCannotBeShownSaysWhy) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString empty = dir.filePath(QStringLiteral("empty.mht"));
  ASSERT_TRUE(WriteFile(empty, QByteArray()));
  struct Case {
    const char* name;
    QString path;
    const char* reason;
  } cases[] = {
      {"missing file", dir.filePath(QStringLiteral("none.mht")), "was not written"},
      {"empty file", empty, "is empty"},
  };
  QWidget host;
  CQMPreviewView pane(QStringLiteral("Item Preview"), &host);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pane.ShowDefaultPage();
    pane.SetHeader(QStringLiteral("Subject"), QStringLiteral("Sender"), QStringLiteral("Date"));
    pane.ShowBody(c.path);
    EXPECT_FALSE(pane.IsDefaultPageShown());
    EXPECT_TRUE(pane.ItemPage()->ShownFile().isEmpty());
    EXPECT_TRUE(pane.ItemPage()->ShownProblem().contains(QLatin1String(c.reason)))
        << pane.ItemPage()->ShownProblem().toStdString();
    EXPECT_EQ(pane.ItemPage()->SubjectLabel()->text(), QStringLiteral("Subject"));
    EXPECT_FALSE(pane.ItemPage()->SentCaption()->isHidden());
  }
  // An empty path changes nothing.
  pane.ShowBody(QString());
  EXPECT_FALSE(pane.ItemPage()->ShownProblem().isEmpty());
}

// MHTML written with bare LF line ends, as mail writers often do, still shows its body.
TEST(PreviewView, ShowsMhtmlWrittenWithBareLineFeeds) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("{0}.mht"));
  ASSERT_TRUE(WriteFile(path,
                        "From: a@example.org\nSubject: x\nMIME-Version: 1.0\n"
                        "Content-Type: multipart/related; boundary=\"b1\"; type=\"text/html\"\n\n"
                        "--b1\nContent-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
                        "<html><body><p>Body line one</p></body></html>\n--b1--\n"));
  QWidget host;
  host.resize(600, 400);
  CQMPreviewView pane(QStringLiteral("Item Preview"), &host);
  pane.resize(600, 400);
  QSignalSpy loaded(pane.ItemPage()->Browser(), &QWebEngineView::loadFinished);
  pane.ShowBody(path);
  EXPECT_EQ(pane.ItemPage()->ShownFile(), path);
  ASSERT_TRUE(loaded.wait(kWaitMs) || !loaded.isEmpty());
  EXPECT_TRUE(PlainText(pane.ItemPage()->Browser()).contains(QStringLiteral("Body line one")));
}
