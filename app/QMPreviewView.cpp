/*
 * Builds the preview dock as a two-page stack: a default page with an icon and three centred
 * labels, and a tab widget of four tabs whose last tab is the attachment tree. ShowDefaultPage and
 * ShowTabs switch between the pages, and the constructor ends on the default page. The attachment
 * queries answer only while the tabs are on show and the Attachment tab is current, so a selection
 * left in the tree while the default page is up counts as none.
 */
#include "app/QMPreviewView.h"

#include <QIcon>
#include <QLabel>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

CQMPreviewView::CQMPreviewView(const QString& caption, QWidget* parent) : QDockWidget(caption, parent) {
  setObjectName(QStringLiteral("PreviewPane"));
  m_pStack = new QStackedWidget(this);

  m_pDefaultPage = new QWidget(m_pStack);
  m_pDefaultPage->setObjectName(QStringLiteral("PreviewDefaultPage"));
  m_pDefaultPage->setAttribute(Qt::WA_StyledBackground);
  auto* page = new QVBoxLayout(m_pDefaultPage);
  page->addStretch(1);
  auto* icon = new QLabel(m_pDefaultPage);
  icon->setPixmap(QIcon(QStringLiteral(":/images/pelinor.svg")).pixmap(64, 64));
  icon->setAlignment(Qt::AlignCenter);
  page->addWidget(icon);
  m_pCompany = new QLabel(m_pDefaultPage);
  m_pCompany->setAlignment(Qt::AlignCenter);
  QFont company(QStringLiteral("Tahoma"));
  company.setPixelSize(26);
  company.setBold(true);
  m_pCompany->setFont(company);
  page->addWidget(m_pCompany);
  m_pTitle = new QLabel(m_pDefaultPage);
  m_pTitle->setAlignment(Qt::AlignCenter);
  QFont title(QStringLiteral("Tahoma"));
  title.setPixelSize(19);
  title.setBold(true);
  title.setItalic(true);
  m_pTitle->setFont(title);
  page->addWidget(m_pTitle);
  m_pDescription = new QLabel(m_pDefaultPage);
  m_pDescription->setAlignment(Qt::AlignCenter);
  m_pDescription->setWordWrap(true);
  page->addWidget(m_pDescription);
  page->addStretch(1);
  m_pStack->addWidget(m_pDefaultPage);

  m_pTabs = new QTabWidget(m_pStack);
  m_pTabs->setObjectName(QStringLiteral("PreviewTabs"));
  m_pTabs->addTab(new QWidget, QStringLiteral("Item Body"));
  m_pTabs->addTab(new QWidget, QStringLiteral("Item Property"));
  m_pTabs->addTab(new QWidget, QStringLiteral("Recipient"));
  // Extended selection lets several rows be selected at once, which the selected count and
  // SelectAllAttachmentRows rely on.
  m_pAttachments = new QTreeWidget;
  m_pAttachments->setRootIsDecorated(false);
  m_pAttachments->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_pTabs->addTab(m_pAttachments, QStringLiteral("Attachment"));
  m_pStack->addWidget(m_pTabs);

  setWidget(m_pStack);
  // The label texts are set here rather than above, so calling RefreshLook again rewrites all
  // three labels in one place.
  RefreshLook();
  ShowDefaultPage();
}

void CQMPreviewView::ShowDefaultPage() { m_pStack->setCurrentWidget(m_pDefaultPage); }

bool CQMPreviewView::IsDefaultPageShown() const { return m_pStack->currentWidget() == m_pDefaultPage; }

void CQMPreviewView::ShowTabs() { m_pStack->setCurrentWidget(m_pTabs); }

void CQMPreviewView::RefreshLook() {
  m_pTitle->setText(QStringLiteral("Tarvox Pelinor"));
  m_pCompany->setText(QStringLiteral("Tarvox Software"));
  m_pDescription->setText(
      QStringLiteral("Recovers mail, contacts, calendars and attachments from damaged Outlook PST, OST and "
                     "NST files.\nSelect an item in the list to preview it here."));
}

bool CQMPreviewView::AttachmentTabActive() const {
  // Both checks are needed: the tab widget keeps its current tab while the default page covers it,
  // so the tab test alone would report an attachment tab nobody can see.
  return !IsDefaultPageShown() && m_pTabs->currentWidget() == m_pAttachments;
}

bool CQMPreviewView::HasSelectedAttachment() const {
  return AttachmentTabActive() && !m_pAttachments->selectedItems().isEmpty();
}

int CQMPreviewView::CountAttachmentRows(int& selected) const {
  // Reset before the early return, so a caller always reads 0 selected when the tab is not active,
  // never a stale value.
  selected = 0;
  if (!AttachmentTabActive()) return 0;
  selected = int(m_pAttachments->selectedItems().size());
  return m_pAttachments->topLevelItemCount();
}

void CQMPreviewView::OpenSelectedAttachment() {}
void CQMPreviewView::SaveSelectedAttachments() {}
// Selects every row even when the Attachment tab is not on show; the callers' queries above still
// report nothing until it is.
void CQMPreviewView::SelectAllAttachmentRows() { m_pAttachments->selectAll(); }
