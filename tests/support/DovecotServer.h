#pragma once
// A Dovecot IMAP server of a test's own: a generated configuration in the test's temporary
// folder (passwd-file users, maildir storage, a master user for administrative logins, a
// public and an archive namespace, ACLs, a message quota), listening on a free loopback port.
// Started by the test, waited for until it answers, stopped when the object goes.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>

namespace pelinor::test {

class DovecotServer {
 public:
  struct User {
    QString name;
    QString password;
  };
  struct Options {
    std::vector<User> users = {{QStringLiteral("ann"), QStringLiteral("ann-pw")}, {QStringLiteral("bob"), QStringLiteral("bob-pw")}};
    User master{QStringLiteral("admin"), QStringLiteral("admin-pw")};
    int quotaMessages = 0;  // 0: no quota
    // IMAP connections one user may hold from one address at once (0: the server's own, 10);
    // a logon past them is answered NO [LIMIT].
    int maxUserConnections = 0;
    // Further lines of the server's access list ("<mailbox> <identifier> <rights>"), for example
    // "INBOX owner lrswip": the owner may not remove items from the INBOX.
    QStringList acl;
    // An other-users namespace "Users.<user>." (user names without dots) where the rights users
    // give each other (SETACL) decide what they see.
    bool otherUsers = false;
    bool tls = false;       // also an imaps listener, with a self-signed certificate
    // With tls: this certificate and key (PEM files) in place of the self-signed one.
    QString tlsCertificate;
    QString tlsKey;
    // Kerberos logons (GSSAPI) as the service imap/localhost, whose key is in this keytab, with
    // this client configuration (KRB5_CONFIG); user names are the principals' lower-cased.
    QString gssapiKeytab;
    QString krb5Config;
    // OAuth 2 bearer-token logons (XOAUTH2, OAUTHBEARER) checked at this token introspection
    // address (RFC 7662, POST), whose certificate this authority signed.
    QString oauth2IntrospectionUrl;
    QString oauth2CaFile;
    // The token mechanisms offered.
    QString oauth2Mechanisms = QStringLiteral("xoauth2 oauthbearer");
    // Tokens checked by tests/support/oauth2_checkpassword.py, which asks the introspection
    // address about the token and the mailbox it logs on to (one application token opens every
    // mailbox the application holds full access to), instead of the oauth2 password database,
    // which asks about the token alone.
    bool oauth2ByMailbox = false;
    // Stands for Exchange Online, which takes no password: a logon by password (LOGIN, PLAIN, the
    // master user's too) on Port() is refused; the test's own checks log on by password at
    // PasswordPort().
    bool refusePasswords = false;
    // The IPv4 address the server listens on: the loopback one, or one of this machine's own
    // network addresses (a server that stands for one elsewhere, reached without leaving it).
    QString address = QStringLiteral("127.0.0.1");
    // Further lines of the server's configuration, e.g. "imap_capability = IMAP4rev1\n".
    QString extraSettings;
  };

  DovecotServer() : DovecotServer(Options{}) {}
  explicit DovecotServer(Options options);
  ~DovecotServer();

  // Whether the server program is installed; tests skip with a message when it is not.
  static bool Available();
  // Starts the server and waits until it answers; false with *error when it does not.
  bool Start(QString* error);
  void Stop();
  // The user's password from now on: returns once the server takes it (and no longer the old one).
  bool SetPassword(const QString& user, const QString& password);
  // Cuts every open connection of the user (the server's own kick); true when it ran.
  bool DropConnections(const QString& user);

  std::uint16_t Port() const { return m_port; }
  std::uint16_t TlsPort() const { return m_tlsPort; }
  // Where a password logs on: Port(), or with refusePasswords a listener of the test's own.
  std::uint16_t PasswordPort() const { return m_options.refusePasswords ? m_passwordPort : m_port; }
  QString Host() const { return m_options.address; }
  const Options& Settings() const { return m_options; }
  QString LogText() const;

 private:
  Options m_options;
  QTemporaryDir m_dir;
  std::unique_ptr<QProcess> m_process;
  std::uint16_t m_port = 0;
  std::uint16_t m_tlsPort = 0;
  std::uint16_t m_passwordPort = 0;
  unsigned m_uid = 0;  // the owner of the mail folders
  unsigned m_gid = 0;

  bool WriteUsers();
};

}  // namespace pelinor::test
