// The wizard frame: page moves as the wizard decides them, the buttons the pages set, and the
// stop question that can keep the wizard open.

#include "jobs/JobWizardSheet.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

class ThreePageSheet : public CJobWizardSheet {
 public:
  ThreePageSheet() : CJobWizardSheet("Wizard") {
    for (const char* name : {"first", "second", "status"}) AddPage(new QLabel(name));
  }
  bool m_bStayOnSecond = false;
  bool m_bMayClose = true;
  QList<int> m_activated;

 protected:
  // Records every activated index in order, so a refused or impossible move leaves no entry in the
  // list.
  void OnPageActivated(int page) override { m_activated << page; }
  int OnPageNext(int page) override {
    // Returning -1 from page 1 keeps the wizard on page 1.
    if (page == 1 && m_bStayOnSecond) return -1;
    return CJobWizardSheet::OnPageNext(page);
  }
  // The answer to the stop question decides whether Cancel may close the wizard.
  bool ConfirmStop() override { return m_bMayClose; }
};

TEST(JobWizardSheetTest, MovesBetweenPagesAsTheWizardDecides) {
  ThreePageSheet sheet;
  sheet.show();  // the first showing activates the first page
  EXPECT_EQ(sheet.ActivePage(), 0);
  sheet.NextButton()->click();
  sheet.m_bStayOnSecond = true;
  sheet.OnNext();
  EXPECT_EQ(sheet.ActivePage(), 1);
  EXPECT_FALSE(sheet.IsStatusPageActive());
  sheet.m_bStayOnSecond = false;
  sheet.OnNext();
  EXPECT_TRUE(sheet.IsStatusPageActive());
  // Trace of the list: show gives 0, click 1, the refused Next nothing, Next 2, this call nothing,
  // Back 1, Back click 0, hence {0, 1, 2, 1, 0}.
  sheet.OnNext();  // no page after the last
  sheet.OnBack();
  sheet.BackButton()->click();
  EXPECT_EQ(sheet.m_activated, QList<int>({0, 1, 2, 1, 0}));
}

TEST(JobWizardSheetTest, PagesSetTheButtonsAndTheStopQuestionCanKeepItOpen) {
  ThreePageSheet sheet;
  sheet.show();
  sheet.SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
  EXPECT_TRUE(sheet.BackButton()->isEnabled() && sheet.NextButton()->isVisible());
  EXPECT_FALSE(sheet.FinishButton()->isVisible());
  // With only the disabled-finish flag, Finish is shown but greyed, Next is hidden and Back is
  // disabled.
  sheet.SetWizardButtons(PSWIZB_DISABLEDFINISH);
  EXPECT_FALSE(sheet.BackButton()->isEnabled());
  EXPECT_TRUE(sheet.FinishButton()->isVisible());
  EXPECT_FALSE(sheet.FinishButton()->isEnabled());
  EXPECT_FALSE(sheet.NextButton()->isVisible());
  sheet.SetCancelText("Stop");
  EXPECT_EQ(sheet.CancelButton()->text(), "Stop");

  sheet.m_bMayClose = false;
  sheet.CancelButton()->click();
  EXPECT_TRUE(sheet.isVisible());
  sheet.m_bMayClose = true;
  // With the close command disabled, a close event is refused even though ConfirmStop would allow
  // it, while Cancel still closes with Rejected.
  sheet.EnableCloseCommand(false);
  QCloseEvent closeBox;
  QCoreApplication::sendEvent(&sheet, &closeBox);
  EXPECT_FALSE(closeBox.isAccepted());  // the close box is greyed
  sheet.CancelButton()->click();
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(sheet.result(), int(QDialog::Rejected));
}

}  // namespace
