#include "jobs/DlgMessageClass.h"

#include "controls/CheckBoxGridCtrl.h"
#include "platform/Folders.h"
#include "platform/SettingsFile.h"
#include "platform/UiHooks.h"
#include "util/WholeFile.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const char* const kDefaultClasses[] = {"IPM.Activity", "IPM.Appointment", "IPM.Contact",  "IPM.DistList",
                                       "IPM.Note",     "IPM.Task",        "IPM.Journal",  "IPM.StickyNote",
                                       "IPM.Post",     "IPM.Document",    "IPM.OLE.Class"};
constexpr int kRemoveButtonId = 1114;

QString TrimChars(QString text, QChar c) {
  while (text.startsWith(c)) text.remove(0, 1);
  while (text.endsWith(c)) text.chop(1);
  return text;
}
}  // namespace

CDlgMessageClass::CDlgMessageClass(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Message Class"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Please check the message class using check box "), this));
  m_grid = new CCheckBoxBCGPGridCtrl(1, this);
  m_grid->SetColumns({QStringLiteral("Message Class"), QStringLiteral("Default")}, {260, 0});
  m_grid->setColumnHidden(1, true);
  layout->addWidget(m_grid, 1);
  auto* group = new QGroupBox(QStringLiteral("Add and Remove user-defined message class"), this);
  auto* row = new QHBoxLayout(group);
  m_edNewClass = new QLineEdit(group);
  m_btnAdd = new QPushButton(QStringLiteral("Add"), group);
  m_btnRemove = new QPushButton(QStringLiteral("Remove"), group);
  SetControlId(m_btnRemove, kRemoveButtonId);
  row->addWidget(m_edNewClass, 1);
  row->addWidget(m_btnAdd);
  row->addWidget(m_btnRemove);
  layout->addWidget(group);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &CDlgMessageClass::OnOK);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(m_edNewClass, &QLineEdit::textEdited, this, [this] { OnNewClassChange(); });
  connect(m_btnAdd, &QPushButton::clicked, this, &CDlgMessageClass::OnAddClass);
  connect(m_btnRemove, &QPushButton::clicked, this, &CDlgMessageClass::OnRemoveClass);
  m_grid->m_pLinkedDialog = this;
  m_grid->m_nLinkedControlId = kRemoveButtonId;
}

void CDlgMessageClass::showEvent(QShowEvent* event) {
  if (!m_bInitialised) {
    m_bInitialised = true;
    OnInitDialog();
  }
  QDialog::showEvent(event);
}

QString CDlgMessageClass::MessageClassFilePath() {
  const QString folder = UserDataFolder() + QStringLiteral("/Setting");
  QDir().mkpath(folder);
  return folder + QStringLiteral("/MessageClass.dat");
}

QStringList CDlgMessageClass::SplitClassText(const QString& text) {
  QString whole = text;
  for (int i = 0; i < 2; ++i) whole = TrimChars(whole, QLatin1Char(';')).trimmed();
  QStringList names;
  for (const QString& chunk : whole.split(QLatin1Char(';'))) {
    const QString entry = TrimChars(chunk, QLatin1Char(';'));
    if (!entry.isEmpty()) names << entry;
  }
  return names;
}

void CDlgMessageClass::OnInitDialog() {
  m_bInitialised = true;
  m_btnAdd->setEnabled(false);
  m_btnRemove->setEnabled(false);
  for (const char* name : kDefaultClasses) AddClassRow(QString::fromLatin1(name), kDefaultClass);
  QByteArray stored;
  if (ReadRegularFile(MessageClassFilePath(), stored) == RegularFileRead::Read) {
    const QString line = QString::fromUtf8(stored.split('\n').constFirst()).remove(QLatin1Char('\r'));
    for (const QString& entry : SplitClassText(line)) AddClassRow(entry, kUserClass);
  }
  for (const QString& entry : SplitClassText(m_strClasses)) {
    if (FindClassRow(entry) < 0) AddClassRow(entry, kUserClass);
    const int found = FindClassRow(entry);
    if (found >= 0) m_grid->SetRowCheck(found, 1);
  }
  m_grid->UpdateHeaderCheck();
}

int CDlgMessageClass::FindClassRow(const QString& name) const {
  const QString wanted = name.trimmed();
  for (int i = 0; i < m_grid->GetRowCount(); ++i) {
    if (m_grid->GetCellText(i, 0).trimmed().compare(wanted, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

void CDlgMessageClass::AddClassRow(const QString& name, int kind) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return;
  QTreeWidgetItem* row = m_grid->AddRow({trimmed, QString()});
  row->setData(1, Qt::DisplayRole, kind);
  if (kind == kDefaultClass) row->setForeground(0, QColor(28, 16, 248));
  m_grid->SetRowCheck(m_grid->GetRowCount() - 1, m_bAddChecked);
}

QStringList CDlgMessageClass::UserClasses() const {
  QStringList names;
  for (int i = 0; i < m_grid->GetRowCount(); ++i) {
    if (m_grid->GetRow(i)->data(1, Qt::DisplayRole).toInt() == kUserClass) names << m_grid->GetCellText(i, 0);
  }
  return names;
}

void CDlgMessageClass::OnNewClassChange() {
  QString text = m_edNewClass->text();
  int blanks = 0;
  while (blanks < text.size() && text.at(blanks).isSpace()) ++blanks;
  if (blanks > 0) m_edNewClass->setText(text.mid(blanks));
  m_btnAdd->setEnabled(!m_edNewClass->text().isEmpty());
}

void CDlgMessageClass::OnAddClass() {
  const QString text = m_edNewClass->text();
  if (text.trimmed().isEmpty()) return;
  if (FindClassRow(text) >= 0) {
    KitMessageBox(QStringLiteral("Message class already exist."));
    return;
  }
  m_bAddChecked = 1;
  AddClassRow(text, kUserClass);
  m_bAddChecked = 0;
  m_grid->UpdateHeaderCheck();
  m_edNewClass->clear();
  m_btnAdd->setEnabled(false);
}

void CDlgMessageClass::OnRemoveClass() {
  const QList<int> selected = m_grid->GetSelectedRows();
  if (selected.isEmpty()) return;
  const int row = selected.first();
  if (m_grid->GetRow(row)->data(1, Qt::DisplayRole).toInt() != kUserClass) return;
  m_grid->RemoveRow(row);
  m_grid->UpdateHeaderCheck();
}

void CDlgMessageClass::OnOK() {
  QStringList checked;
  for (int i = 0; i < m_grid->GetRowCount(); ++i) {
    const QString name = m_grid->GetCellText(i, 0);
    if (m_grid->GetRowCheck(i) == 1 && !name.isEmpty()) checked << name;
  }
  if (checked.isEmpty()) {
    KitMessageBox(QStringLiteral("Please select at least one message class."));
    return;
  }
  m_strClasses = checked.join(QLatin1Char(';'));
  const QString path = MessageClassFilePath();
  QString error;
  if (!WriteWholeFile(path, UserClasses().join(QLatin1Char(';')).toUtf8(), &error)) {
    KitMessageBox(QStringLiteral("The user-defined message classes could not be saved to \"%1\": %2")
                      .arg(QDir::toNativeSeparators(path), error),
                  MB_OK | MB_ICONWARNING);
  }
  accept();
}
