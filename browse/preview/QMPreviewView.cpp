#include "browse/preview/QMPreviewView.h"

#include "browse/preview/DlgDefultPriview.h"
#include "browse/preview/DlgItemPriview.h"
#include "browse/preview/DlgPriviewAttachment.h"
#include "browse/preview/DlgPriviewFileds.h"
#include "browse/preview/DlgPriviewRecipient.h"
#include "browse/preview/QMPriviewAttach.h"
#include "engine/records/QMRecords.h"

#include <QStackedWidget>
#include <QTabWidget>

CQMPreviewView::CQMPreviewView(const QString& caption, QWidget* parent) : QDockWidget(caption, parent) {
  setObjectName(QStringLiteral("PreviewPane"));
  setContextMenuPolicy(Qt::PreventContextMenu);
  m_pStack = new QStackedWidget(this);

  m_wndTabs = new QTabWidget(m_pStack);
  m_wndTabs->setObjectName(QStringLiteral("PreviewTabs"));
  m_wndTabs->setTabPosition(QTabWidget::South);
  m_wndTabs->setTabsClosable(false);
  m_dlgItemPriview = new CDlgItemPriview(m_wndTabs);
  m_dlgPriviewFileds = new CDlgPriviewFileds(m_wndTabs);
  m_dlgPriviewAttachment = new CDlgPriviewAttachment(m_wndTabs);
  m_dlgPriviewRecipient = new CDlgPriviewRecipient(m_wndTabs);
  m_wndTabs->addTab(m_dlgItemPriview, QStringLiteral("Item Body"));
  m_wndTabs->addTab(m_dlgPriviewFileds, QStringLiteral("Item Property"));
  m_wndTabs->addTab(m_dlgPriviewRecipient, QStringLiteral("Recipient"));
  m_wndTabs->addTab(m_dlgPriviewAttachment, QStringLiteral("Attachment"));
  m_pStack->addWidget(m_wndTabs);

  m_dlgDefultPriview = new CDlgDefultPriview(m_pStack);
  m_pStack->addWidget(m_dlgDefultPriview);
  setWidget(m_pStack);

  m_bDefaultPage = 1;
  m_bCreated = 1;
  ApplyShownPage();
}

void CQMPreviewView::ApplyShownPage() {
  if (!m_bCreated) return;
  m_pStack->setCurrentWidget(m_bDefaultPage ? static_cast<QWidget*>(m_dlgDefultPriview) : m_wndTabs);
}

void CQMPreviewView::ShowItem(const CQMMessageInfo* record) {
  m_dlgPriviewFileds->FillProperties(record);
  m_dlgPriviewAttachment->FillAttachments(record);
  m_dlgPriviewRecipient->FillRecipients(record);
  const CQMPropertyBag* props = record ? record->GetProperties() : nullptr;
  m_dlgItemPriview->SetLostNote(props ? DescribeLostValues(props->m_lstLost) : QString());
  m_bDefaultPage = record ? 0 : 1;
  ApplyShownPage();
}

void CQMPreviewView::ShowDefaultPage() {
  m_bDefaultPage = 1;
  ApplyShownPage();
}

void CQMPreviewView::ShowTabs() {
  m_bDefaultPage = 0;
  ApplyShownPage();
}

void CQMPreviewView::SetHeader(const QString& subject, const QString& sender, const QString& date,
                               const QString& dateCaption) {
  m_dlgItemPriview->SetHeader(subject, sender, date, dateCaption);
}

void CQMPreviewView::ShowBody(const QString& path) {
  ShowTabs();
  m_dlgItemPriview->Navigate(path);
}

void CQMPreviewView::ShowBodyProblem(const QString& reason) {
  ShowTabs();
  m_dlgItemPriview->ShowBodyProblem(reason);
}

void CQMPreviewView::RefreshLook() {
  m_dlgDefultPriview->SetTexts();
  m_dlgPriviewFileds->ApplyLook();
  m_dlgPriviewAttachment->ApplyLook();
  m_dlgPriviewRecipient->ApplyLook();
}

CQMPriviewAttach* CQMPreviewView::AttachmentList() const { return m_dlgPriviewAttachment->Grid(); }

bool CQMPreviewView::AttachmentTabActive() const {
  return !IsDefaultPageShown() && m_wndTabs->currentIndex() == kAttachmentTab;
}

bool CQMPreviewView::HasSelectedAttachment() const {
  return AttachmentTabActive() && AttachmentList()->GetSelectedCount() > 0;
}

int CQMPreviewView::CountAttachmentRows(int& selected) const {
  selected = 0;
  if (!AttachmentTabActive()) return 0;
  selected = AttachmentList()->GetSelectedCount();
  return AttachmentList()->GetRowCount();
}

void CQMPreviewView::OpenSelectedAttachment() { AttachmentList()->OpenSelectedAttachment(); }
void CQMPreviewView::SaveSelectedAttachments() { AttachmentList()->SaveSelectedAttachments(); }
void CQMPreviewView::SelectAllAttachmentRows() { AttachmentList()->SelectAllRows(); }
void CQMPreviewView::SetAttachmentSource(AttachmentSource* source) { AttachmentList()->SetAttachmentSource(source); }
