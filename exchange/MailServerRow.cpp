#include "exchange/MailServerRow.h"

#include "companions/o365list/TokenClient.h"
#include "platform/MailServerDiscovery.h"
#include "platform/Settings.h"

#include <QEvent>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {
// Port 993 is both the port box's default and the port that Chosen maps to imaps.
constexpr int kImapsPort = 993;
}  // namespace

CMailServerRow::CMailServerRow(std::function<Typed()> typed, QWidget* parent) : QWidget(parent), m_typed(std::move(typed)) {
  m_edHost = new QLineEdit(this);
  m_edHost->setPlaceholderText(QStringLiteral("found from the name or address typed above"));
  m_spPort = new QSpinBox(this);
  m_spPort->setRange(1, 65535);
  m_spPort->setValue(kImapsPort);
  m_btnFind = new QPushButton(QStringLiteral("Find"), this);
  m_lblStatus = new QLabel(this);
  m_lblStatus->setTextFormat(Qt::PlainText);  // names the host a DNS answer gave
  m_lblStatus->setWordWrap(true);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(m_edHost, 1);
  row->addWidget(new QLabel(QStringLiteral("Port"), this));
  row->addWidget(m_spPort);
  row->addWidget(m_btnFind);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(row);
  layout->addWidget(m_lblStatus);
  connect(m_btnFind, &QPushButton::clicked, this, [this] { Find(); });
  // textEdited fires only on the user's edits, whereas valueChanged also fires on setValue, which
  // is why Show and Restore block the port box's signals.
  connect(m_edHost, &QLineEdit::textEdited, this, [this] { m_bTyped = true; });
  connect(m_spPort, &QSpinBox::valueChanged, this, [this] { m_bTyped = true; });
}

QString CMailServerRow::Key() const {
  const Typed typed = m_typed();
  // For example, a name " Srv " and an address "A@B" give the key "srv|a@b".
  return typed.serverName.trimmed().toLower() + QLatin1Char('|') + typed.address.trimmed().toLower();
}

void CMailServerRow::LookUpIfChanged() {
  // Nothing happens when the user typed a server, or when the shown server was already found for
  // this same key.
  if (isEnabled() && !m_bTyped && Key() != m_foundFor) Find();
}

void CMailServerRow::LookUpAfter(QLineEdit* field) {
  connect(field, &QLineEdit::editingFinished, this, &CMailServerRow::LookUpIfChanged);
}

void CMailServerRow::Find() {
  const Typed typed = m_typed();
  const QString name = typed.serverName.trimmed(), address = typed.address.trimmed();
  const bool hasAddress = address.contains(QLatin1Char('@'));
  // A second call is ignored while a look-up runs, and a look-up needs either a name or text
  // containing '@'.
  if (m_bFinding || (name.isEmpty() && !hasAddress)) return;
  if (typed.office365) {
    // Exchange Online publishes no records for a tenant's domains: the logon goes to the chosen
    // cloud's server unless the user types another.
    const QString host = o365::Cloud::Chosen().mailHost;
    // The host field is emptied so its placeholder shows the cloud host, and Chosen then returns
    // empty because the host is empty.
    Show(std::nullopt, Key());
    m_edHost->setPlaceholderText(host);
    m_lblStatus->setText(QStringLiteral("Exchange Online: %1, port %2").arg(host).arg(o365::Cloud::kImapPort));
    return;
  }
  m_bFinding = true;
  m_btnFind->setEnabled(false);
  const QString what = hasAddress ? address.section(QLatin1Char('@'), -1) : name;
  m_lblStatus->setText(QStringLiteral("Looking for the mail server of \"%1\"...").arg(what));
  // The key is taken when the look-up starts. If the fields change before the answer comes,
  // m_foundFor no longer matches Key, so Chosen returns empty and LookUpIfChanged looks again.
  const QString key = Key();
  auto* watcher = new QFutureWatcher<std::optional<MailServer>>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, key, what] {
    // deleteLater is used because the watcher is still emitting the signal this lambda runs in.
    watcher->deleteLater();
    m_bFinding = false;
    m_btnFind->setEnabled(true);
    const std::optional<MailServer> found = watcher->result();
    Show(found, key);
    m_lblStatus->setText(found ? QStringLiteral("The mail server of \"%1\": %2, port %3").arg(what, found->host, QString::number(found->port))
                               : QStringLiteral("No mail server was found for \"%1\": please type its name and port.").arg(what));
  });
  // Only copies of the strings go to the worker thread; it touches no widget.
  watcher->setFuture(QtConcurrent::run([name, address] { return FindImapServer(name, address); }));
}

void CMailServerRow::Show(const std::optional<MailServer>& found, const QString& lookedUpFor) {
  m_edHost->setText(found ? found->host : QString());
  {
    const QSignalBlocker quiet(m_spPort);
    m_spPort->setValue(found ? found->port : kImapsPort);
  }
  m_foundFor = lookedUpFor;
  // A found server counts as not typed, so that a later change in the fields may replace it.
  m_bTyped = false;
}

QString CMailServerRow::Chosen() const {
  QString host = m_edHost->text().trimmed();
  // The result is empty when the row is disabled, the host is empty, or the shown server was found
  // for other fields and not typed by the user.
  if (!isEnabled() || host.isEmpty() || (!m_bTyped && m_foundFor != Key())) return QString();
  // The host may name how the link is made: imaps:// (TLS from the first byte) or imap://
  // (STARTTLS, plain on this machine only); otherwise port 993 is imaps and any other imap.
  QString scheme = m_spPort->value() == kImapsPort ? QStringLiteral("imaps") : QStringLiteral("imap");
  for (const QString prefix : {QStringLiteral("imaps://"), QStringLiteral("imap://")}) {
    if (!host.startsWith(prefix, Qt::CaseInsensitive)) continue;
    scheme = prefix.chopped(3);
    host = host.mid(prefix.size());
    while (host.endsWith(QLatin1Char('/'))) host.chop(1);
    break;
  }
  // A host typed as just a scheme and slashes leaves nothing to connect to.
  if (host.isEmpty()) return QString();
  QUrl url;
  url.setScheme(scheme);
  url.setHost(host);
  url.setPort(m_spPort->value());
  return url.toString();
}

void CMailServerRow::Restore(const QString& section) {
  const AppSettings settings;
  m_edHost->setText(settings.GetProfileString(section, QStringLiteral("MailServer")));
  {
    const QSignalBlocker quiet(m_spPort);
    m_spPort->setValue(settings.GetProfileInt(section, QStringLiteral("MailServerPort"), kImapsPort));
  }
  m_foundFor = settings.GetProfileString(section, QStringLiteral("MailServerFor"));
  // Restoring m_bTyped keeps a server the user typed from being replaced after a restart.
  m_bTyped = settings.GetProfileInt(section, QStringLiteral("MailServerTyped"), 0) != 0;
}

void CMailServerRow::Save(const QString& section) const {
  AppSettings settings;
  settings.WriteProfileString(section, QStringLiteral("MailServer"), m_edHost->text().trimmed());
  settings.WriteProfileInt(section, QStringLiteral("MailServerPort"), m_spPort->value());
  settings.WriteProfileString(section, QStringLiteral("MailServerFor"), m_foundFor);
  settings.WriteProfileInt(section, QStringLiteral("MailServerTyped"), m_bTyped ? 1 : 0);
}

void CMailServerRow::changeEvent(QEvent* event) {
  // Find stays off while a look-up runs, whatever the page enables.
  if (event->type() == QEvent::EnabledChange && m_bFinding) m_btnFind->setEnabled(false);
  QWidget::changeEvent(event);
}
