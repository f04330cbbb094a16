#pragma once
// An MIT Kerberos KDC of a test's own: a realm with its database, configuration and log in a
// temporary folder, listening on a free loopback port. The test points the Kerberos library at
// ConfigPath() through KRB5_CONFIG, makes principals and keytabs with kadmin.local and gets
// tickets with kinit into a credential cache of its own.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace pelinor::test {

class KdcServer {
 public:
  explicit KdcServer(QString realm = QStringLiteral("PELINOR.TEST"));
  ~KdcServer();
  KdcServer(const KdcServer&) = delete;
  KdcServer& operator=(const KdcServer&) = delete;

  // Whether krb5kdc, kdb5_util, kadmin.local and kinit are installed; tests skip when not.
  static bool Available();
  // Makes the realm's database and starts the KDC, waiting until it answers.
  bool Start(QString* error);
  void Stop();

  bool AddUser(const QString& name, const QString& password, QString* error);
  // A service principal with a random key ("imap/localhost"), written to a keytab at path.
  bool AddService(const QString& name, const QString& keytabPath, QString* error);
  // A new random key for the principal, which no keytab holds yet.
  bool ChangeKey(const QString& name, QString* error);
  // kinit into the cache ("FILE:<path>") with the password; lifetime as kinit takes it ("1s",
  // "10h"), empty for the realm's default.
  bool GetTicket(const QString& principal, const QString& password, const QString& cache, QString* error,
                 const QString& lifetime = QString());

  QString Realm() const { return m_realm; }
  int Port() const { return m_port; }
  // The client configuration: this realm and its KDC, localhost in the realm, no DNS.
  QString ConfigPath() const;
  QString Folder() const { return m_dir.path(); }
  QString LogText() const;

 private:
  bool Run(const QString& program, const QStringList& args, QString* error);
  QProcessEnvironment Environment() const;

  QString m_realm;
  QTemporaryDir m_dir;
  std::unique_ptr<QProcess> m_process;
  int m_port = 0;
};

}  // namespace pelinor::test
