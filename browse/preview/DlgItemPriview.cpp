#include "browse/preview/DlgItemPriview.h"

#include "controls/CheckBoxGridBase.h"
#include "controls/WebBrowser2.h"
#include "platform/PlainTextToolTip.h"
#include "util/TextHelpers.h"
#include "util/WholeFile.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QUrl>

namespace {

// Dialog units of the page's font in pixels.
QRect FromDialogUnits(const QRect& units) {
  return QRect(units.x() * 3 / 2, units.y() * 13 / 8, units.width() * 3 / 2, units.height() * 13 / 8);
}

QString ProblemPage(const QString& reason) {
  return QStringLiteral("<html><body style=\"font-family: sans-serif; color: #800000; margin: 16px\">"
                        "<p>%1</p></body></html>")
      .arg(reason.toHtmlEscaped());
}

bool HasBareLineFeed(const QByteArray& text) {
  for (qsizetype i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1))
    if (i == 0 || text[i - 1] != '\r') return true;
  return false;
}

// The web view reads an MHTML document only with CRLF line ends, as MIME defines them; a writer
// that ends lines with a bare LF leaves the view with an empty page. Base64 and quoted-printable
// parts are line-oriented text, so the conversion keeps every part's content.
// A writer uses one kind of line end throughout, so the headers tell: a file whose first lines end
// in CRLF (as ours are written) is shown as it is, without reading it whole.
bool UseMimeLineEnds(const QString& path) {
  QFile in(path);
  if (!in.open(QIODevice::ReadOnly)) return false;
  if (!HasBareLineFeed(in.peek(4096))) return true;
  const QByteArray text = in.readAll();
  in.close();
  QByteArray converted;
  converted.reserve(text.size() + text.size() / 40);
  bool changed = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' && (i == 0 || text[i - 1] != '\r')) {
      converted += '\r';
      changed = true;
    }
    converted += c;
  }
  if (!changed) return true;
  return WriteWholeFile(path, converted);
}

}  // namespace

CDlgItemPriview::CDlgItemPriview(QWidget* parent) : QWidget(parent) { OnInitDialog(); }

QLabel* CDlgItemPriview::MakeStatic(int id, const QString& text, const QRect& dialogUnits) {
  auto* label = new QLabel(text, this);
  label->setGeometry(FromDialogUnits(dialogUnits));
  label->setTextFormat(Qt::PlainText);
  SetControlId(label, id);
  return label;
}

int CDlgItemPriview::OnInitDialog() {
  m_pSubject = MakeStatic(1056, QStringLiteral("Static"), QRect(10, 7, 320, 11));
  m_pSentCaption = MakeStatic(1060, QStringLiteral("From:"), QRect(17, 21, 32, 8));
  m_pSender = MakeStatic(1057, QStringLiteral("Static"), QRect(54, 21, 258, 8));
  m_pDateCaption = MakeStatic(1062, QStringLiteral("Date:"), QRect(350, 7, 19, 8));
  m_pDate = MakeStatic(1059, QStringLiteral("Static"), QRect(386, 7, 109, 8));
  for (QLabel* caption : {m_pSentCaption, m_pDateCaption}) caption->setStyleSheet(QStringLiteral("color: #0000ff;"));
  m_pLostNote = new QLabel(this);
  m_pLostNote->setTextFormat(Qt::PlainText);
  m_pLostNote->setWordWrap(true);
  m_pLostNote->setStyleSheet(QStringLiteral("color: #800000;"));
  m_pLostNote->hide();

  m_pBrowser = new CWebBrowser2(this);
  m_pBrowser->Create(QString(), QString(), 0, QRect(), this, 1);
  m_pBrowser->SetVisible(true);
  m_pBrowser->SetTheaterMode(true);
  connect(m_pBrowser, &QWebEngineView::loadFinished, this, [this](bool ok) {
    if (ok || m_strShownFile.isEmpty() || m_pBrowser->url() != QUrl::fromLocalFile(m_strShownFile)) return;
    ShowBodyProblem(QStringLiteral("The body of this item cannot be shown: the viewer could not load its preview file."));
  });
  ApplyHeaderTexts();
  m_subjectFont = QFont(QStringLiteral("Arial"));
  m_subjectFont.setPixelSize(20);
  m_subjectFont.setBold(true);
  m_subjectFont.setStyleHint(QFont::SansSerif);
  m_pSubject->setFont(m_subjectFont);
  m_pSubject->setGeometry(m_pSubject->x(), m_pSubject->y(), m_pSubject->width(), 26);
  m_pBrowser->SetMenuBar(false);
  m_bInitialized = true;
  ShowHeaderLabels(false);
  resizeEvent(nullptr);
  return 1;
}

void CDlgItemPriview::SetHeader(const QString& subject, const QString& sender, const QString& date,
                                const QString& dateCaption) {
  m_strSubject = subject;
  m_strSender = sender;
  m_strDate = date;
  m_pDateCaption->setText(dateCaption);
  ShowHeaderLabels(true);
}

void CDlgItemPriview::ApplyHeaderTexts() {
  m_pDate->setText(m_strDate);
  LayoutHeader();
}

// The date keeps its whole text at the right; the subject and the sender take the width left of
// it, and a text longer than that ends in "..." with the whole text as the label's tooltip.
void CDlgItemPriview::LayoutHeader() {
  const int right = qMax(0, width() - 10);
  const int dateWidth = m_pDate->fontMetrics().horizontalAdvance(m_strDate) + 6;
  const int captionWidth = m_pDateCaption->fontMetrics().horizontalAdvance(m_pDateCaption->text()) + 6;
  const int dateX = qMax(0, right - dateWidth);
  const int captionX = qMax(0, dateX - captionWidth);
  m_pDate->setGeometry(dateX, m_pDate->y(), dateWidth, m_pDate->height());
  m_pDateCaption->setGeometry(captionX, m_pDateCaption->y(), captionWidth, m_pDateCaption->height());
  const bool laidOut = isVisible();  // a hidden page has no width of its own yet
  const auto fit = [laidOut](QLabel* label, const QString& text, int width) {
    label->resize(qMax(0, width), label->height());
    if (!laidOut) {
      label->setText(text);
      label->setToolTip(QString());
      return;
    }
    QString shown = label->fontMetrics().elidedText(text, Qt::ElideRight, label->width());
    if (shown != text && !shown.isEmpty()) {
      // Cut after the last whole word that fits, where there is one.
      QString kept = shown.chopped(1);
      const qsizetype space = kept.lastIndexOf(QLatin1Char(' '));
      if (space > 0 && kept.size() < text.size() && !text.at(kept.size()).isSpace()) kept = kept.left(space);
      shown = kept.trimmed() + QChar(0x2026);
    }
    label->setText(shown);
    label->setToolTip(shown == text ? QString() : PlainTextToolTip(text));
  };
  fit(m_pSubject, ShownName(m_strSubject), captionX - m_pSubject->x() - 10);
  fit(m_pSender, ShownName(m_strSender), right - m_pSender->x());
}

void CDlgItemPriview::ShowHeaderLabels(bool show) {
  m_pSentCaption->setVisible(show);
  m_pDateCaption->setVisible(show);
}

void CDlgItemPriview::Navigate(const QString& path) {
  if (path.isEmpty()) return;
  ApplyHeaderTexts();
  if (!m_pBrowser) return;
  const QFileInfo file(path);
  if (!file.isFile()) {
    ShowBodyProblem(QStringLiteral("The body of this item cannot be shown: its preview file was not written."));
    return;
  }
  if (file.size() == 0) {
    ShowBodyProblem(QStringLiteral("The body of this item cannot be shown: its preview file is empty."));
    return;
  }
  const QString suffix = file.suffix().toLower();
  if ((suffix == QLatin1String("mht") || suffix == QLatin1String("mhtml")) && !UseMimeLineEnds(path)) {
    ShowBodyProblem(QStringLiteral("The body of this item cannot be shown: its preview file cannot be read."));
    return;
  }
  if (!m_pBrowser->Navigate2(path)) {
    ShowBodyProblem(QStringLiteral("The body of this item cannot be shown: its preview file is not a local file."));
    return;
  }
  m_strShownFile = path;
  m_strProblem.clear();
}

void CDlgItemPriview::ShowBodyProblem(const QString& reason) {
  ApplyHeaderTexts();
  m_strShownFile.clear();
  m_strProblem = reason;
  if (m_pBrowser) m_pBrowser->setHtml(ProblemPage(reason), QUrl(QStringLiteral("about:blank")));
}

void CDlgItemPriview::SetLostNote(const QString& note) {
  m_strLostNote = note;
  m_pLostNote->setText(note);
  m_pLostNote->setVisible(!note.isEmpty());
  resizeEvent(nullptr);
}

void CDlgItemPriview::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (m_bInitialized) LayoutHeader();
}

void CDlgItemPriview::resizeEvent(QResizeEvent* event) {
  if (event) QWidget::resizeEvent(event);
  if (!m_bInitialized) return;
  LayoutHeader();
  const int width = qMax(0, this->width() - 40);
  int top = 60;
  if (!m_strLostNote.isEmpty()) {
    const int height = m_pLostNote->heightForWidth(width);
    m_pLostNote->setGeometry(20, top, width, height);
    top += height + 4;
  }
  m_pBrowser->setGeometry(20, top, width, qMax(0, this->height() - top - 10));
}
