#pragma once
// The mail server a logon by address and password goes to: looked up (in the background) from
// the server name and address the page's fields hold, shown as host and port for the user to
// change, and kept in the settings with the page's other logon fields (never a password).

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
struct MailServer;

class CMailServerRow : public QWidget {
  Q_OBJECT

 public:
  struct Typed {
    QString serverName;
    QString address;
    // Signed in to Office 365: the server is Exchange Online of the chosen cloud, looked up nowhere.
    bool office365 = false;
  };
  // typed gives what the page's fields hold now.
  CMailServerRow(std::function<Typed()> typed, QWidget* parent);

  // Looks the server up when what is typed changed since the last look-up, unless the user typed
  // the server; LookUpAfter does so each time the user leaves field.
  void LookUpIfChanged();
  void LookUpAfter(QLineEdit* field);
  // Looks the server up now (Find); the user's own host or port is replaced.
  void Find();
  // "imaps://host:port" (TLS from the first byte: port 993, or the host typed as imaps://...)
  // or "imap://host:port" (STARTTLS, plain on loopback only: any other port, or the host typed as
  // imap://...): the server shown when it was found for what is typed now or typed by the user,
  // else empty (the session then finds it).
  QString Chosen() const;

  void Restore(const QString& section);
  void Save(const QString& section) const;

  QLineEdit* HostEdit() const { return m_edHost; }
  QSpinBox* PortBox() const { return m_spPort; }
  QPushButton* FindButton() const { return m_btnFind; }
  QLabel* StatusLine() const { return m_lblStatus; }
  bool IsFinding() const { return m_bFinding; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void Show(const std::optional<MailServer>& found, const QString& lookedUpFor);
  QString Key() const;

  std::function<Typed()> m_typed;
  QLineEdit* m_edHost;
  QSpinBox* m_spPort;
  QPushButton* m_btnFind;
  QLabel* m_lblStatus;
  // What the shown server was found (or kept) for; a server the user typed stays whatever is
  // typed elsewhere.
  QString m_foundFor;
  bool m_bTyped = false;
  bool m_bFinding = false;
};
