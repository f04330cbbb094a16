#include "browse/preview/DlgPriviewAttachment.h"

#include <QApplication>
#include <QPushButton>

#include "browse/preview/QMPriviewAttach.h"

CDlgPriviewAttachment::CDlgPriviewAttachment(QWidget* parent) : QWidget(parent) { OnInitDialog(); }

int CDlgPriviewAttachment::OnInitDialog() {
  m_pOpen = new QPushButton(QStringLiteral("Open"), this);
  m_pSave = new QPushButton(QStringLiteral("Save"), this);
  m_pSelectAll = new QPushButton(QStringLiteral("Select All"), this);
  m_pGrid = new CQMPriviewAttach(this);
  connect(m_pOpen, &QPushButton::clicked, m_pGrid, &CQMPriviewAttach::OpenSelectedAttachment);
  connect(m_pSave, &QPushButton::clicked, m_pGrid, &CQMPriviewAttach::SaveSelectedAttachments);
  connect(m_pSelectAll, &QPushButton::clicked, m_pGrid, &CQMPriviewAttach::SelectAllRows);
  ApplyLook();
  m_pGrid->SetButtons(m_pOpen, m_pSave, m_pSelectAll);
  m_bInitialized = true;
  return 1;
}

void CDlgPriviewAttachment::ApplyLook() {
  if (!m_pGrid) return;
  m_pGrid->setPalette(QApplication::palette(m_pGrid));
  m_pGrid->setAlternatingRowColors(true);
  m_pGrid->viewport()->update();
}

void CDlgPriviewAttachment::FillAttachments(const CQMMessageInfo* record) { m_pGrid->Fill(record); }

void CDlgPriviewAttachment::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!m_bInitialized) return;
  const QSize button = m_pOpen->sizeHint().expandedTo(QSize(75, 23));
  const int w = button.width();
  const int h = button.height();
  const int x = width() - w - 10;
  m_pOpen->setGeometry(x, 10, w, h);
  m_pSave->setGeometry(x, h + 20, w, h);
  m_pSelectAll->setGeometry(x, 2 * h + 30, w, h);
  m_pGrid->setGeometry(10, 10, x - 20, height() - 20);
}
