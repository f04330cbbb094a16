/*
 * Builds the three criteria pages of the search dialog and copies what the user typed into an
 * ST_SEARCH_CRITERIA. Each page's FillCriteria sets only the fields of its own part: a list of
 * values, an include or exclude flag and an "on" flag, with multi-value text split at semicolons
 * by SplitAtSemicolons. CSearchTab owns the pages as tabs 0 to 2 in the order General, Item
 * Property, Attachment. Several combo boxes are compared with ST_SEARCH_CRITERIA constants by
 * index, so their entries must stay in the order of those constants. Only the Item Property page
 * can refuse its input, returning 0 after telling the user why.
 */
#include "browse/searchui/SearchPages.h"

#include "browse/search/SearchCriteria.h"
#include "jobs/DlgMessageClass.h"
#include "platform/UiHooks.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
// Shown under each page's fields, since every text field on the pages is split at semicolons.
const QString kHint = QStringLiteral("Use separator ; for multi value search");

// The label is parented to the page, which deletes it; only its font is changed to italic.
QLabel* HintLabel(QWidget* parent) {
  auto* label = new QLabel(kHint, parent);
  QFont font = label->font();
  font.setItalic(true);
  label->setFont(font);
  return label;
}

// Strips semicolons only at the ends, so ";a;b;" becomes "a;b", and a field holding nothing but
// semicolons becomes empty. Spaces are kept.
QString TrimSemicolons(QString text) {
  while (text.startsWith(QLatin1Char(';'))) text.remove(0, 1);
  while (text.endsWith(QLatin1Char(';'))) text.chop(1);
  return text;
}
}  // namespace

CDlgSearchGen::CDlgSearchGen(QWidget* parent) : QWidget(parent) {
  // One row per Field value; the array is sized by kFieldCount, so a new field needs a label here
  // too.
  static const char* const kLabels[kFieldCount] = {"Subject", "From", "To", "Cc", "Bcc"};
  auto* grid = new QGridLayout(this);
  for (int i = 0; i < kFieldCount; ++i) {
    grid->addWidget(new QLabel(QString::fromLatin1(kLabels[i]), this), i, 0);
    m_edText[i] = new QLineEdit(this);
    grid->addWidget(m_edText[i], i, 1);
    m_cbMode[i] = new QComboBox(this);
    // Index 0 is Include and index 1 is Exclude; FillCriteria reads the index, not the text.
    m_cbMode[i]->addItems({QStringLiteral("Include"), QStringLiteral("Exclude")});
    m_cbMode[i]->setCurrentIndex(0);
    grid->addWidget(m_cbMode[i], i, 2);
  }
  grid->addWidget(HintLabel(this), kFieldCount, 0, 1, 3);
  // The empty row below the hint takes the spare height, so the fields stay at the top.
  grid->setRowStretch(kFieldCount + 1, 1);
}

BYTE CDlgSearchGen::FillCriteria(ST_SEARCH_CRITERIA* c) {
  // The three arrays pair each Field index with its criteria members, so they must follow the enum
  // order Subject, From, To, Cc, Bcc.
  QStringList* lists[kFieldCount] = {&c->m_lstSubject, &c->m_lstFrom, &c->m_lstTo, &c->m_lstCc, &c->m_lstBcc};
  BYTE* includes[kFieldCount] = {&c->m_bSubjectInclude, &c->m_bFromInclude, &c->m_bToInclude, &c->m_bCcInclude,
                                 &c->m_bBccInclude};
  BYTE* ons[kFieldCount] = {&c->m_bSubjectOn, &c->m_bFromOn, &c->m_bToOn, &c->m_bCcOn, &c->m_bBccOn};
  for (int i = 0; i < kFieldCount; ++i) {
    const QString text = TrimSemicolons(m_edText[i]->text());
    // An empty field leaves its list, flag and "on" member as they were, so that field is not
    // searched.
    if (text.isEmpty()) continue;
    SplitAtSemicolons(text, *lists[i]);
    *includes[i] = m_cbMode[i]->currentIndex() == 0 ? 1 : 0;
    *ons[i] = 1;
  }
  // Always 1: this page has no input to refuse.
  return 1;
}

CDlgSearchAddvanced::CDlgSearchAddvanced(QWidget* parent) : QWidget(parent) {
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(QStringLiteral("Read Status"), this), 0, 0);
  m_cbReadStatus = new QComboBox(this);
  // The index is stored as m_nReadStatus unchanged, so these entries follow the read-status values
  // of the criteria.
  m_cbReadStatus->addItems({QStringLiteral("All Item"), QStringLiteral("Read Item"), QStringLiteral("Unread Item")});
  grid->addWidget(m_cbReadStatus, 0, 1, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Message Class"), this), 1, 0);
  m_edMessageClass = new QLineEdit(this);
  grid->addWidget(m_edMessageClass, 1, 1);
  m_btnAdd = new QPushButton(QStringLiteral("Add"), this);
  grid->addWidget(m_btnAdd, 1, 2);
  m_chkClassExclude = new QCheckBox(QStringLiteral("Message Class Exclude"), this);
  grid->addWidget(m_chkClassExclude, 2, 1);
  grid->addWidget(new QLabel(QStringLiteral("Message Date"), this), 3, 0);
  m_cbDateOperator = new QComboBox(this);
  // The index is passed on as the date operator and checked against kDateEqual to kDateBetween, so
  // this order must match those constants.
  m_cbDateOperator->addItems({QStringLiteral("All"), QStringLiteral("Last 7 Days"), QStringLiteral("Last 30 days"),
                              QStringLiteral("Equal"), QStringLiteral("Less Than"), QStringLiteral("Greater Than"),
                              QStringLiteral("Between")});
  grid->addWidget(m_cbDateOperator, 3, 1, 1, 2);
  m_lblFrom = new QLabel(QStringLiteral("From"), this);
  // Both pickers start at the current time; only the date part matters for the Between check in
  // FillCriteria.
  m_dtFirst = new QDateTimeEdit(QDateTime::currentDateTime(), this);
  m_lblTo = new QLabel(QStringLiteral("To"), this);
  m_dtSecond = new QDateTimeEdit(QDateTime::currentDateTime(), this);
  m_dtFirst->setCalendarPopup(true);
  m_dtSecond->setCalendarPopup(true);
  grid->addWidget(m_lblFrom, 4, 0);
  grid->addWidget(m_dtFirst, 4, 1, 1, 2);
  grid->addWidget(m_lblTo, 5, 0);
  grid->addWidget(m_dtSecond, 5, 1, 1, 2);
  grid->addWidget(HintLabel(this), 6, 0, 1, 3);
  grid->setRowStretch(7, 1);
  connect(m_btnAdd, &QPushButton::clicked, this, &CDlgSearchAddvanced::OnAddMessageClass);
  connect(m_cbDateOperator, &QComboBox::currentIndexChanged, this, [this] { UpdateDateControls(); });
  // Run once here so the pickers match the starting "All" entry before any signal arrives.
  UpdateDateControls();
}

void CDlgSearchAddvanced::UpdateDateControls() {
  const int op = m_cbDateOperator->currentIndex();
  // "one" covers Equal, Less Than and Greater Than; "two" is Between only; All and the two "Last"
  // entries show no picker.
  const bool one = op >= ST_SEARCH_CRITERIA::kDateEqual && op <= ST_SEARCH_CRITERIA::kDateGreaterThan;
  const bool two = op == ST_SEARCH_CRITERIA::kDateBetween;
  // With one date the first picker has no label text; "From" shows only for a range.
  m_lblFrom->setText(two ? QStringLiteral("From") : QString());
  m_lblTo->setText(QStringLiteral("To"));
  m_lblFrom->setVisible(one || two);
  m_dtFirst->setVisible(one || two);
  m_lblTo->setVisible(two);
  m_dtSecond->setVisible(two);
}

BYTE CDlgSearchAddvanced::FillCriteria(ST_SEARCH_CRITERIA* c) {
  const int op = m_cbDateOperator->currentIndex();
  const QDateTime first = m_dtFirst->dateTime();
  const QDateTime second = m_dtSecond->dateTime();
  // The range is a range of days: one day on both ends is a valid range.
  if (op == ST_SEARCH_CRITERIA::kDateBetween && first.date() > second.date()) {
    KitMessageBox(QStringLiteral("The \"From\" date (%1) is later than the \"To\" date (%2). "
                                 "Choose a \"From\" date on or before the \"To\" date.")
                      .arg(QLocale().toString(first.date(), QLocale::ShortFormat),
                           QLocale().toString(second.date(), QLocale::ShortFormat)));
    // Returning 0 stops the search; the criteria are left untouched because this check runs before
    // any field is written.
    return 0;
  }
  // The operator and both picked times go in for every operator, along with today's date.
  c->SetDateCriterion(op, OleDateTime(first), OleDateTime(second), QDate::currentDate());
  const QString classes = m_edMessageClass->text().trimmed();
  if (!classes.isEmpty()) {
    // The checkbox is worded as Exclude, so a ticked box stores an include flag of 0.
    c->m_bMessageClassInclude = m_chkClassExclude->isChecked() ? 0 : 1;
    c->m_bMessageClassOn = 1;
    // Only surrounding spaces were trimmed here, not semicolons as on the General page.
    SplitAtSemicolons(classes, c->m_lstMessageClass);
  }
  c->m_nReadStatus = m_cbReadStatus->currentIndex();
  return 1;
}

void CDlgSearchAddvanced::OnAddMessageClass() {
  CDlgMessageClass dialog;
  dialog.m_strClasses = m_edMessageClass->text();
  // The dialog edits a copy of the field text; the field changes only when the dialog ends with
  // IDOK.
  if (RunModal(dialog) == IDOK) m_edMessageClass->setText(dialog.m_strClasses);
}

CDlgSearchAttachment::CDlgSearchAttachment(QWidget* parent) : QWidget(parent) {
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(QStringLiteral("Attachment"), this), 0, 0);
  m_cbMode = new QComboBox(this);
  // The index is stored as m_nAttachmentMode and compared with kWithAttachment, so these entries
  // follow the criteria's attachment modes.
  m_cbMode->addItems({QStringLiteral("All Item"), QStringLiteral("No Attachment"), QStringLiteral("Attachment Item")});
  grid->addWidget(m_cbMode, 0, 1);
  m_lblName = new QLabel(QStringLiteral("Attachment Name"), this);
  m_edName = new QLineEdit(this);
  m_lblType = new QLabel(QStringLiteral("Attachment Type"), this);
  m_edType = new QLineEdit(this);
  grid->addWidget(m_lblName, 1, 0);
  grid->addWidget(m_edName, 1, 1);
  grid->addWidget(m_lblType, 2, 0);
  grid->addWidget(m_edType, 2, 1);
  grid->addWidget(HintLabel(this), 3, 0, 1, 2);
  grid->setRowStretch(4, 1);
  connect(m_cbMode, &QComboBox::currentIndexChanged, this, [this] { OnAttachmentModeChanged(); });
  // Called once here so the name and type fields start disabled unless the first mode is the
  // attachment one.
  EnableNameTypeControls();
}

void CDlgSearchAttachment::EnableNameTypeControls() {
  // The name and type fields only make sense for items that have attachments, so every other mode
  // disables them.
  const bool on = m_cbMode->currentIndex() == ST_SEARCH_CRITERIA::kWithAttachment;
  for (QWidget* w : {static_cast<QWidget*>(m_lblName), static_cast<QWidget*>(m_lblType),
                     static_cast<QWidget*>(m_edName), static_cast<QWidget*>(m_edType)})
    w->setEnabled(on);
}

BYTE CDlgSearchAttachment::FillCriteria(ST_SEARCH_CRITERIA* c) {
  c->m_nAttachmentMode = m_cbMode->currentIndex();
  // Names and types typed earlier are ignored for any other mode, even though the fields still
  // hold text.
  if (c->m_nAttachmentMode != ST_SEARCH_CRITERIA::kWithAttachment) return 1;
  const QString name = m_edName->text().trimmed();
  if (!name.isEmpty()) {
    c->m_bAttachmentNameOn = 1;
    SplitAtSemicolons(name, c->m_lstAttachmentName);
  }
  const QString type = m_edType->text().trimmed();
  if (!type.isEmpty()) {
    c->m_bAttachmentTypeOn = 1;
    SplitAtSemicolons(type, c->m_lstAttachmentType);
  }
  return 1;
}

// The pages are parented to the tab widget, which deletes them with itself.
CSearchTab::CSearchTab(QWidget* parent)
    : QTabWidget(parent),
      m_pageGeneral(new CDlgSearchGen(this)),
      m_pageAdvanced(new CDlgSearchAddvanced(this)),
      m_pageAttachment(new CDlgSearchAttachment(this)) {
  setTabPosition(QTabWidget::North);
  addTab(m_pageGeneral, QStringLiteral("General"));
  addTab(m_pageAdvanced, QStringLiteral("Item Property"));
  addTab(m_pageAttachment, QStringLiteral("Attachment"));
}

void CSearchTab::ShowPage(int index) {
  // An index outside 0 to count()-1, such as -1, leaves the current tab unchanged.
  if (index >= 0 && index < count()) setCurrentIndex(index);
}
