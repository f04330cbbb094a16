/*
 * Asks for one source and target pair in a modal dialog shared by folder mapping and e-mail
 * translation. Each subclass passes only its caption, labels, source control id and messages
 * through Texts. The caller sets m_strSource and m_strTarget before showing the dialog, and the
 * first show copies them into the edits. OK copies them back trimmed and refuses an empty side or
 * two texts equal without regard to case. It then asks PairRefusal for a further verdict before
 * accepting.
 */
#include "jobs/DlgMappingPair.h"

#include "controls/CheckBoxGridBase.h"
#include "jobs/EmailMapping.h"
#include "platform/UiHooks.h"
#include "util/TextHelpers.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The target edit's id is shared by both kinds; the source edit's id comes from Texts.
constexpr int IDC_TARGET = 1144;
}  // namespace

CDlgMappingPair::CDlgMappingPair(const Texts& texts, QWidget* parent) : QDialog(parent), m_texts(texts) {
  setWindowTitle(QString::fromUtf8(texts.caption));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  m_edSource = new QLineEdit(this);
  m_edTarget = new QLineEdit(this);
  SetControlId(m_edSource, texts.sourceId);
  SetControlId(m_edTarget, IDC_TARGET);
  form->addRow(QString::fromUtf8(texts.sourceLabel), m_edSource);
  form->addRow(QString::fromUtf8(texts.targetLabel), m_edTarget);
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &CDlgMappingPair::OnOK);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  setMinimumWidth(420);
}

// Setup runs on the first show only, after the caller has filled in the strings.
void CDlgMappingPair::showEvent(QShowEvent* event) {
  if (!m_bInitialised) {
    m_bInitialised = true;
    OnInitDialog();
  }
  QDialog::showEvent(event);
}

void CDlgMappingPair::UpdateData(bool fromControls) {
  if (fromControls) {
    m_strSource = m_edSource->text();
    m_strTarget = m_edTarget->text();
  } else {
    m_edSource->setText(m_strSource);
    m_edTarget->setText(m_strTarget);
  }
}

void CDlgMappingPair::OnInitDialog() {
  m_bInitialised = true;
  UpdateData(false);
}

void CDlgMappingPair::OnOK() {
  UpdateData(true);
  m_strSource = m_strSource.trimmed();
  m_strTarget = m_strTarget.trimmed();
  // Writing the trimmed texts back shows them in the edits when a message keeps the dialog open.
  UpdateData(false);
  if (m_strSource.isEmpty()) {
    KitMessageBox(QString::fromUtf8(m_texts.emptySource));
    return;
  }
  if (m_strTarget.isEmpty()) {
    KitMessageBox(QString::fromUtf8(m_texts.emptyTarget));
    return;
  }
  // Example: "Inbox" against "INBOX" is refused.
  if (m_strSource.toLower() == m_strTarget.toLower()) {
    KitMessageBox(QString::fromUtf8(m_texts.same));
    return;
  }
  // An empty refusal lets the pair through.
  if (const QString refusal = PairRefusal(); !refusal.isEmpty()) {
    KitMessageBox(refusal);
    return;
  }
  accept();
}

CDlgFolderMapping::CDlgFolderMapping(QWidget* parent)
    : CDlgMappingPair({"Folder Mapping", "Source Folder", "Target Folder", 1151, "Please enter Source folder name",
                       "Please enter Target folder name", "Source and Target folder name is not same"},
                      parent) {}

CDlgEmailTranslation::CDlgEmailTranslation(QWidget* parent)
    : CDlgMappingPair({"Email Translation", "Source ", "Target SMTP", 1152, "Please enter Source EMAIL",
                       "Please enter Target SMTP", "Source and Target Email is not same"},
                      parent) {}

// Runs after OnOK has trimmed both texts, so the source that is checked and quoted is the trimmed
// one.
QString CDlgEmailTranslation::PairRefusal() const {
  const QString problem = EmailTranslationProblem(m_strSource, m_strTarget);
  if (problem.isEmpty()) return QString();
  return QStringLiteral("The translation of \"%1\" was not taken: %2.").arg(ShownName(m_strSource), problem);
}
