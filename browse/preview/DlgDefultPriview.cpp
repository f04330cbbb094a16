#include "browse/preview/DlgDefultPriview.h"

#include "controls/CheckBoxGridBase.h"

#include <QIcon>
#include <QLabel>

namespace {

QRect FromDialogUnits(int x, int y, int w, int h) { return QRect(x * 3 / 2, y * 13 / 8, w * 3 / 2, h * 13 / 8); }

QFont TahomaFont(int pixelHeight, bool italic) {
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(pixelHeight);
  font.setBold(true);
  font.setItalic(italic);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

}  // namespace

CDlgDefultPriview::CDlgDefultPriview(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("PreviewDefaultPage"));
  setAttribute(Qt::WA_StyledBackground);
  OnInitDialog();
}

int CDlgDefultPriview::OnInitDialog() {
  auto* icon = new QLabel(this);
  icon->setGeometry(FromDialogUnits(33, 24, 20, 20));
  icon->setPixmap(QIcon(QStringLiteral(":/images/pelinor.svg")).pixmap(icon->size()));
  m_pCompany = new QLabel(this);
  m_pCompany->setGeometry(FromDialogUnits(64, 24, 368, 19));
  m_pTitle = new QLabel(this);
  m_pTitle->setGeometry(FromDialogUnits(33, 62, 533, 20));
  m_pDescription = new QLabel(this);
  m_pDescription->setGeometry(FromDialogUnits(33, 97, 533, 53));
  m_pDescription->setWordWrap(true);
  m_pDescription->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  SetControlId(m_pTitle, 1200);
  SetControlId(m_pCompany, 1204);
  SetControlId(m_pDescription, 1247);
  m_companyFont = TahomaFont(35, false);
  m_titleFont = TahomaFont(25, true);
  m_pCompany->setFont(m_companyFont);
  m_pTitle->setFont(m_titleFont);
  SetTexts();
  return 1;
}

void CDlgDefultPriview::SetTexts() {
  m_pTitle->setText(QStringLiteral("Tarvox Pelinor"));
  m_pCompany->setText(QStringLiteral("Tarvox Software"));
  m_pDescription->setText(QStringLiteral(
      "Recover your corrupted PST files and deleted items, export corrupted or non-corrupted PST files into "
      "new/existing PST, On-Premises Exchange mailbox, Office 365 mailbox, or more email services which can be "
      "configured on Microsoft Outlook. You can save PST file's Items into various Email file formats like MSG, "
      "EML, HTML, RTF, etc."));
}
