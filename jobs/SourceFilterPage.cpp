/*
 * Builds the filter page's controls and turns them into the page's ST_EXPORT_FILTER. UpdateData
 * copies the controls into the public fields, and the add handlers and OnWizardNext call it before
 * they read those fields. The date grid keeps each range twice: as text in its two visible columns
 * and as QDate values in two hidden ones. OnWizardNext clears the e-mail mapping, rebuilds the
 * date ranges and the message-class list, and reloads the mapping only when the filter's e-mail
 * translation is on. The advanced-option dialog writes into the same filter record through a
 * pointer.
 */
#include "jobs/SourceFilterPage.h"

#include "jobs/DlgAddvanceFilterAndMapping.h"
#include "jobs/DlgMessageClass.h"
#include "platform/HelpPage.h"
#include "platform/UiHooks.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <algorithm>

namespace {

// The grid's visible text and the duplicate check in OnAddDateRange both use this format, so
// ranges whose days format alike count as the same range.
const QString kDateFormat = QStringLiteral("MM/dd/yyyy");

// A range runs from the start of its first day to the end of its last, in local time, taken from
// the picked day alone: a time of day attached to it may not exist on that day (a DST gap).
OleDateTime DayStart(const QDate& day) {
  return OleDateTime(day.startOfDay());
}

OleDateTime DayEnd(const QDate& day) {
  return OleDateTime(day.endOfDay());
}

}  // namespace

// m_dtToPick is declared before m_dtFromPick, so it is already set when m_dtFromPick copies it;
// both pickers open on today.
CSourceFilterPage::CSourceFilterPage(int showExportAll, CEmailMappingHost* emailMapping, QWidget* parent)
    : QWidget(parent),
      m_dtToPick(OleDateTime::CurrentTime()),
      m_dtFromPick(m_dtToPick),
      m_bShowExportAll(showExportAll != 0),
      m_pEmailMapping(emailMapping) {
  auto* group = new QGroupBox(QStringLiteral("Item Filters"), this);
  m_rdInclude = new QRadioButton(QStringLiteral("Include"), group);
  m_rdExclude = new QRadioButton(QStringLiteral("Exclude"), group);
  m_edClasses = new QLineEdit(group);
  auto* addClasses = new QPushButton(QStringLiteral("Add"), group);
  m_dtFrom = new QDateEdit(m_dtFromPick.ToDate(), group);
  m_dtTo = new QDateEdit(m_dtToPick.ToDate(), group);
  for (QDateEdit* picker : {m_dtFrom, m_dtTo}) {
    picker->setCalendarPopup(true);
    picker->setDisplayFormat(kDateFormat);
  }
  auto* addRange = new QPushButton(QStringLiteral("Add"), group);
  auto* removeRange = new QPushButton(QStringLiteral("Remove"), group);
  m_grid = new QTableWidget(0, 4, group);
  m_grid->setHorizontalHeaderLabels({QStringLiteral("From"), QStringLiteral("To"), QStringLiteral("From"), QStringLiteral("To")});
  // Columns 2 and 3 hold the QDate values under Qt::UserRole; CollectDateRanges reads those rather
  // than parsing the visible text.
  m_grid->setColumnHidden(2, true);
  m_grid->setColumnHidden(3, true);
  m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  // With no editing, the visible text and the hidden dates of a row cannot drift apart.
  m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_chkExportAll = new QCheckBox(QStringLiteral("Export All Items (If processing again, uncheck it to filter duplicate items)."), this);
  m_btnReadMoreDuplicates = new QPushButton(QStringLiteral("Read More..."), this);
  m_btnAdvance = new QPushButton(QStringLiteral("Advance Option"), this);
  m_btnReadMoreAdvanced = new QPushButton(QStringLiteral("Read More..."), this);
  for (QPushButton* link : {m_btnReadMoreDuplicates, m_btnReadMoreAdvanced}) link->setFlat(true);

  auto* grid = new QGridLayout(group);
  grid->addWidget(new QLabel(QStringLiteral("Message Class Filter:   "), group), 0, 0);
  grid->addWidget(m_rdInclude, 0, 1);
  grid->addWidget(m_rdExclude, 0, 2);
  grid->addWidget(m_edClasses, 1, 0, 1, 3);
  grid->addWidget(addClasses, 1, 3);
  grid->addWidget(new QLabel(QStringLiteral("Message Date Filter:   "), group), 2, 0);
  grid->addWidget(new QLabel(QStringLiteral("From"), group), 3, 0);
  grid->addWidget(m_dtFrom, 3, 1);
  grid->addWidget(new QLabel(QStringLiteral("To"), group), 3, 2);
  grid->addWidget(m_dtTo, 3, 3);
  grid->addWidget(addRange, 4, 2);
  grid->addWidget(removeRange, 4, 3);
  grid->addWidget(m_grid, 5, 0, 1, 4);
  auto* layout = new QGridLayout(this);
  layout->addWidget(group, 0, 0, 1, 2);
  layout->addWidget(m_chkExportAll, 1, 0);
  layout->addWidget(m_btnReadMoreDuplicates, 1, 1);
  layout->addWidget(m_btnAdvance, 2, 0, Qt::AlignLeft);
  layout->addWidget(m_btnReadMoreAdvanced, 2, 1);

  connect(addClasses, &QPushButton::clicked, this, &CSourceFilterPage::OnAddMessageClasses);
  connect(addRange, &QPushButton::clicked, this, &CSourceFilterPage::OnAddDateRange);
  connect(removeRange, &QPushButton::clicked, this, &CSourceFilterPage::OnRemoveDateRange);
  connect(m_btnAdvance, &QPushButton::clicked, this, &CSourceFilterPage::OnAdvanceOption);
  connect(m_btnReadMoreDuplicates, &QPushButton::clicked, this, [] {
    OpenHelpPage(HelpPageAddress(QStringLiteral("DuplicateItemsPage"), QStringLiteral("TarvoxPelinor-DuplicateItems.html")));
  });
  connect(m_btnReadMoreAdvanced, &QPushButton::clicked, this, [] {
    OpenHelpPage(
        HelpPageAddress(QStringLiteral("AdvancedOptionsPage"), QStringLiteral("TarvoxPelinor-AdvancedOptions.html")));
  });

  m_rdInclude->setChecked(true);
  // m_bExportAll is 1 here, so the box starts checked.
  m_chkExportAll->setChecked(m_bExportAll != 0);
  // Hidden, the box stays checked, so OnWizardNext sets m_nSkipDuplicates to 0.
  if (!m_bShowExportAll) {
    m_chkExportAll->hide();
    m_btnReadMoreDuplicates->hide();
  }
}

CSourceFilterPage::~CSourceFilterPage() {
  // Drops any mapping OnWizardNext may have loaded.
  if (m_pEmailMapping) m_pEmailMapping->ClearEmailMapping();
}

void CSourceFilterPage::UpdateData() {
  m_strClassText = m_edClasses->text();
  m_nIncludeExclude = m_rdExclude->isChecked() ? 1 : 0;
  m_dtFromPick = DayStart(m_dtFrom->date());
  m_dtToPick = DayEnd(m_dtTo->date());
  m_bExportAll = m_chkExportAll->isChecked() ? 1 : 0;
}

void CSourceFilterPage::OnSetActive() {
  // The body runs on the first activation only: boost options go off, and the advanced buttons
  // hide when m_bOfferAdvancedOptions was cleared before then.
  if (m_bFirstActivation) {
    m_bShowBoostOptions = false;
    if (!m_bOfferAdvancedOptions) {
      m_btnAdvance->hide();
      m_btnReadMoreAdvanced->hide();
    }
    m_bFirstActivation = false;
  }
}

void CSourceFilterPage::OnAddMessageClasses() {
  UpdateData();
  CDlgMessageClass dialog(this);
  dialog.m_strClasses = m_strClassText;
  // On cancel the edit and m_strClassText keep their text.
  if (RunModal(dialog) != IDOK) return;
  m_strClassText = dialog.m_strClasses;
  m_edClasses->setText(m_strClassText);
}

void CSourceFilterPage::OnAddDateRange() {
  UpdateData();
  // Equal days pass, giving a one-day range.
  if (m_dtFrom->date() > m_dtTo->date()) {
    KitMessageBox(QStringLiteral("\"From\" Date must be less than or equal to \"To\" date."));
    return;
  }
  const QString from = m_dtFrom->date().toString(kDateFormat);
  const QString to = m_dtTo->date().toString(kDateFormat);
  // A range is a duplicate only when both ends match; one that shares only its From day is added.
  for (int r = 0; r < m_grid->rowCount(); ++r) {
    if (m_grid->item(r, 0)->text() == from && m_grid->item(r, 1)->text() == to) {
      KitMessageBox(QStringLiteral("This Date range is already added"));
      return;
    }
  }
  // New ranges go at the end; rows are not sorted.
  const int row = m_grid->rowCount();
  m_grid->insertRow(row);
  m_grid->setItem(row, 0, new QTableWidgetItem(from));
  m_grid->setItem(row, 1, new QTableWidgetItem(to));
  auto* fromValue = new QTableWidgetItem;
  fromValue->setData(Qt::UserRole, m_dtFrom->date());
  auto* toValue = new QTableWidgetItem;
  toValue->setData(Qt::UserRole, m_dtTo->date());
  m_grid->setItem(row, 2, fromValue);
  m_grid->setItem(row, 3, toValue);
}

void CSourceFilterPage::OnRemoveDateRange() {
  QList<int> rows;
  for (const QModelIndex& index : m_grid->selectionModel()->selectedRows()) rows << index.row();
  if (rows.isEmpty()) {
    KitMessageBox(QStringLiteral("Please select atleast one row"));
    return;
  }
  // Removed from the bottom up so that earlier removals do not shift rows still to go: with rows 1
  // and 3 selected, 3 goes first; in the other order row 3 would by then hold what was row 4.
  std::sort(rows.begin(), rows.end(), std::greater<int>());
  for (int row : rows) m_grid->removeRow(row);
}

void CSourceFilterPage::OnAdvanceOption() {
  // The dialog hides the boost and hard-deleted options itself; its OK writes the record.
  CDlgAddvanceFilterAndMapping dialog(this);
  dialog.m_pFilter = &m_Filter;
  RunModal(dialog);
}

bool CSourceFilterPage::CollectDateRanges() {
  // Starts from an empty list with the date filter off, so an empty grid means no date filter and
  // a second Next does not add ranges twice.
  m_Filter.ClearDateRanges();
  m_Filter.m_bDateFilterOn = false;
  for (int r = 0; r < m_grid->rowCount(); ++r) {
    const OleDateTime from = DayStart(m_grid->item(r, 2)->data(Qt::UserRole).toDate());
    const OleDateTime to = DayEnd(m_grid->item(r, 3)->data(Qt::UserRole).toDate());
    // A range left out would let through the items the user meant to leave out.
    if (!from.IsValid() || !to.IsValid()) {
      m_Filter.ClearDateRanges();
      KitMessageBox(QStringLiteral("The date range %1 to %2 cannot be used: one of its days does not exist in "
                                     "this computer's time zone. Remove the range and choose other days.")
                        .arg(m_grid->item(r, 0)->text(), m_grid->item(r, 1)->text()));
      return false;
    }
    // Each usable range turns the date filter on; ranges are added in grid order.
    m_Filter.m_pDateRanges->append(new ST_FILTER_DATE_RANGE(from, to));
    m_Filter.m_bDateFilterOn = true;
  }
  return true;
}

bool CSourceFilterPage::OnWizardNext() {
  // Cleared first, so a mapping loaded on an earlier Next is not left behind when translation is
  // now off.
  if (m_pEmailMapping) m_pEmailMapping->ClearEmailMapping();
  UpdateData();
  // On failure the class list and duplicate setting keep their earlier values and the wizard stays
  // on the page.
  if (!CollectDateRanges()) return false;
  m_Filter.m_lstMessageClasses.clear();
  if (!m_strClassText.isEmpty()) {
    // Include (0) keeps only the listed classes; Exclude (1) leaves them out.
    m_Filter.m_bIncludeClasses = m_nIncludeExclude == 0;
    m_Filter.m_bClassFilterOn = true;
    // ';' separates classes and empty pieces are dropped: "IPM.Note;;IPM.Task" gives two entries.
    for (const QString& part : m_strClassText.split(QLatin1Char(';'), Qt::SkipEmptyParts))
      m_Filter.m_lstMessageClasses.append(part);
  } else {
    m_Filter.m_bClassFilterOn = false;
  }
  // Export All checked means no duplicate skipping.
  m_Filter.m_nSkipDuplicates = m_bExportAll ? 0 : 1;
  if (m_Filter.m_bEmailTranslationOn && m_pEmailMapping)
    m_pEmailMapping->LoadEmailMapping(m_Filter.m_nTranslateRecipients);
  return true;
}
