#include "browse/preview/DlgPriviewRecipient.h"

#include <QApplication>
#include <QHeaderView>
#include <QTableView>

#include "engine/records/QMRecords.h"
#include "util/ShownNameDelegate.h"

namespace {

struct Column {
  const char* header;
  int width;
};
constexpr Column kColumns[] = {{"Name", 100}, {"Address Type", 80}, {"Email Address", 150}, {"Type", 70}};

QString RecipientTypeText(std::uint32_t type) {
  if (type == 2) return QStringLiteral("CC");
  if (type == 3) return QStringLiteral("BCC");
  return QStringLiteral("TO");
}

}  // namespace

CDlgPriviewRecipient::CDlgPriviewRecipient(QWidget* parent) : QWidget(parent) { OnInitDialog(); }

int CDlgPriviewRecipient::OnInitDialog() {
  m_pGrid = new QTableView(this);
  m_pGrid->setObjectName(QStringLiteral("RecipientGrid"));
  m_pGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_pGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_pGrid->verticalHeader()->hide();
  m_rows.setColumnCount(int(std::size(kColumns)));
  for (int i = 0; i < int(std::size(kColumns)); ++i)
    m_rows.setHeaderData(i, Qt::Horizontal, QString::fromLatin1(kColumns[i].header));
  m_sorted.setSourceModel(&m_rows);
  m_pGrid->setModel(&m_sorted);
  ShowCellsAsNames(m_pGrid);
  for (int i = 0; i < int(std::size(kColumns)); ++i) m_pGrid->setColumnWidth(i, kColumns[i].width);
  m_pGrid->horizontalHeader()->setSectionsMovable(true);
  m_pGrid->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  m_pGrid->setSortingEnabled(true);
  ApplyLook();
  m_bInitialized = true;
  return 1;
}

void CDlgPriviewRecipient::ApplyLook() {
  if (!m_pGrid) return;
  m_pGrid->setPalette(QApplication::palette(m_pGrid));
  m_pGrid->setAlternatingRowColors(true);
  m_pGrid->viewport()->update();
}

void CDlgPriviewRecipient::FillRecipients(const CQMMessageInfo* record) {
  m_rows.removeRows(0, m_rows.rowCount());
  const CQMRecipientList* list = record ? record->GetRecipients() : nullptr;
  if (!list) return;
  for (int i = 0; i < list->GetCount(); ++i) {
    const CQMRecipient* recipient = list->GetAt(i);
    if (!recipient) continue;
    QString displayName, addressType, address;
    std::uint32_t type = 0;
    recipient->GetAddress(displayName, addressType, address, type);
    QList<QStandardItem*> cells;
    for (const QString& text : {displayName, addressType, address, RecipientTypeText(type)})
      cells.append(new QStandardItem(text));
    m_rows.appendRow(cells);
  }
}

void CDlgPriviewRecipient::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (m_bInitialized) m_pGrid->setGeometry(10, 10, width() - 20, height() - 20);
}
