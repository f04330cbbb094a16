#pragma once
// The "Item Preview" pane: the default page while no item is shown, else the tabs "Item Body",
// "Item Property", "Recipient" and "Attachment".

#include <QDockWidget>

class AttachmentSource;
class CDlgDefultPriview;
class CDlgItemPriview;
class CDlgPriviewAttachment;
class CDlgPriviewFileds;
class CDlgPriviewRecipient;
class CQMMessageInfo;
class CQMPriviewAttach;
class QStackedWidget;
class QTabWidget;

class CQMPreviewView : public QDockWidget {
  Q_OBJECT

 public:
  static constexpr int kAttachmentTab = 3;

  CQMPreviewView(const QString& caption, QWidget* parent);

  // Fills the property, attachment and recipient tabs; null empties them and shows the
  // default page. The active tab stays as it is.
  void ShowItem(const CQMMessageInfo* record);
  void ShowDefaultPage();
  bool IsDefaultPageShown() const { return m_bDefaultPage != 0; }
  void SetHeader(const QString& subject, const QString& sender, const QString& date,
                 const QString& dateCaption = QStringLiteral("Date:"));
  void ShowBody(const QString& path);
  // Shows the tabs with the reason the body cannot be shown in the body area.
  void ShowBodyProblem(const QString& reason);
  void RefreshLook();

  // True when the Attachment tab is active and one of its rows is selected.
  bool HasSelectedAttachment() const;
  // When the Attachment tab is active: its row count, with the selected count in selected.
  int CountAttachmentRows(int& selected) const;
  void OpenSelectedAttachment();
  void SaveSelectedAttachments();
  void SelectAllAttachmentRows();
  // Where Open and Save of the attachment grid fetch the shown item again.
  void SetAttachmentSource(AttachmentSource* source);

  QTabWidget* Tabs() const { return m_wndTabs; }
  CQMPriviewAttach* AttachmentList() const;
  CDlgItemPriview* ItemPage() const { return m_dlgItemPriview; }
  CDlgPriviewFileds* PropertyPage() const { return m_dlgPriviewFileds; }
  CDlgPriviewAttachment* AttachmentPage() const { return m_dlgPriviewAttachment; }
  CDlgPriviewRecipient* RecipientPage() const { return m_dlgPriviewRecipient; }
  CDlgDefultPriview* DefaultPage() const { return m_dlgDefultPriview; }
  void ShowTabs();

 private:
  bool AttachmentTabActive() const;
  void ApplyShownPage();

  QStackedWidget* m_pStack = nullptr;
  QTabWidget* m_wndTabs = nullptr;
  CDlgItemPriview* m_dlgItemPriview = nullptr;
  CDlgPriviewFileds* m_dlgPriviewFileds = nullptr;
  CDlgPriviewAttachment* m_dlgPriviewAttachment = nullptr;
  CDlgPriviewRecipient* m_dlgPriviewRecipient = nullptr;
  CDlgDefultPriview* m_dlgDefultPriview = nullptr;
  unsigned char m_bDefaultPage = 1;
  unsigned char m_bCreated = 0;
};
