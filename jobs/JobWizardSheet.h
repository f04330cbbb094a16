#pragma once
// The frame every job wizard shares: its pages in a stack, the Back, Next, Finish and Cancel
// buttons that the pages drive through CJobSheetHost, and the stop question on Cancel and on
// the close box. A wizard adds its pages in order and says what Next and Back do on each.

#include "jobs/JobStatusPage.h"

#include <QDialog>

class QPushButton;
class QStackedWidget;

class CJobWizardSheet : public QDialog, public CJobSheetHost {
  Q_OBJECT

 public:
  explicit CJobWizardSheet(const QString& caption, QWidget* parent = nullptr);
  ~CJobWizardSheet() override;

  // Appends a page; returns its index.
  int AddPage(QWidget* page);
  QWidget* Page(int index) const;
  int PageCount() const;
  int ActivePage() const;
  // Shows the page and lets the wizard activate it (OnPageActivated).
  void SetActivePage(int page);

  void OnNext();
  void OnBack();

  // CJobSheetHost
  void SetWizardButtons(int flags) override;
  void SetCancelText(const QString& text) override;
  void EnableCancel(bool enable) override;
  void EnableCloseCommand(bool enable) override;
  bool IsStatusPageActive() const override;

  bool IsCloseEnabled() const { return m_bCloseEnabled; }
  QPushButton* BackButton() const { return m_btnBack; }
  QPushButton* NextButton() const { return m_btnNext; }
  QPushButton* FinishButton() const { return m_btnFinish; }
  QPushButton* CancelButton() const { return m_btnCancel; }

 public slots:
  void reject() override;

 protected:
  // Once, when the sheet is first shown; the default shows the first page.
  virtual void OnInitDialog();
  // The page has become the active one.
  virtual void OnPageActivated(int page) { Q_UNUSED(page); }
  // Next on the active page: the page to go to, or -1 to stay (a page may move on later itself).
  virtual int OnPageNext(int page) { return page + 1 < PageCount() ? page + 1 : -1; }
  // Back on the active page: the page to go to, or -1 to stay.
  virtual int OnPageBack(int page) { return page > 0 ? page - 1 : -1; }
  // Cancel and the close box: true when the wizard may close now (the default: always).
  virtual bool ConfirmStop() { return true; }
  // The index of the status page, -1 when the wizard has none; the default: the last page.
  virtual int StatusPageIndex() const { return PageCount() - 1; }

  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QStackedWidget* m_pStack;
  QPushButton* m_btnBack;
  QPushButton* m_btnNext;
  QPushButton* m_btnFinish;
  QPushButton* m_btnCancel;
  bool m_bCloseEnabled = true;
  bool m_bInitialised = false;
};
