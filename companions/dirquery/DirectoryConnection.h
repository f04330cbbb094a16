#pragma once
// One authenticated connection to a domain's directory over LDAP, and the two queries the
// mailbox listing needs: the domain's Exchange servers and the mailboxes homed on one of them.
// Results are read with paged searches, so a directory's size limit never cuts a list short.

#include "companions/dirquery/DirectoryLinkWatch.h"

#include <QList>
#include <QString>
#include <QStringList>

typedef struct ldap LDAP;

namespace dirquery {

struct DirectoryServer {
  QString name;        // cn
  QString version;     // "Version 15.1 (Build ...)"
  QString address;     // the server's network address, else its entry's DN
  QString legacyDn;    // legacyExchangeDN, matched against the mailboxes' home server
};

struct DirectoryMailbox {
  QString displayName;
  QString exchangeDn;
  QString principalName;
  QString email;
  QString distinguishedName;
  QString homeServer;
  QString archiveName;
  QString accountName;
};

// Where a domain's directory is: settings section "Directory", entry "<domain>" holding an
// ldap:// or ldaps:// address and entry "<domain>/BaseDn"; by default ldap://<domain> and the
// base made of the domain's labels (dc=example,dc=com).
struct DirectoryLocation {
  QString url;
  QString baseDn;
  static DirectoryLocation ForDomain(const QString& domain);
};

// True when a password may cross the network only after StartTLS: a plain ldap:// address
// that is not a loopback address.
bool NeedsStartTls(const QString& url);

// True when a TLS session with the directory at url must demand a valid server certificate,
// whatever the user's LDAP settings say: every address but a loopback one.
bool DemandsCertificate(const QString& url);

// Escapes a value for use inside an LDAP search filter (RFC 4515).
QString EscapeFilterValue(const QString& value);

class DirectoryConnection {
 public:
  // The longest wait for the directory: for the connection to be made, and from then on for
  // each answer.
  static constexpr int kTimeoutSeconds = 30;

  DirectoryConnection() = default;
  ~DirectoryConnection();
  DirectoryConnection(const DirectoryConnection&) = delete;
  DirectoryConnection& operator=(const DirectoryConnection&) = delete;

  // Connects and binds as the user (a DN, an account name or a user@domain name). A password
  // crosses the network only encrypted (ldaps or StartTLS), except to a loopback address.
  bool Open(const QString& domain, const QString& userName, const QString& password,
            QString* error);
  // The same at a directory given by its address and base (the domain names it in messages).
  bool Open(const DirectoryLocation& location, const QString& domain, const QString& userName,
            const QString& password, QString* error);
  // Connects and binds with the desktop user's Kerberos ticket (SASL GSSAPI for the service
  // ldap/<host of the address>); no password is involved.
  bool OpenWithKerberos(const DirectoryLocation& location, const QString& domain, QString* error);
  void Close();
  bool IsOpen() const { return m_ldap != nullptr; }

  bool ListServers(QList<DirectoryServer>* servers, QString* error);
  bool ListMailboxes(const DirectoryServer& server, QList<DirectoryMailbox>* mailboxes,
                     QString* error);

  struct Entry {
    QString dn;
    QList<QPair<QString, QStringList>> attributes;
    QString Value(const char* name) const;
  };
  // From another thread: ends the logon or search under way at once (its connection is cut)
  // and every later one; false lets them run again.
  void RequestStop(bool stop) { m_watch.Stop(stop); }
  // A paged subtree search below base. It ends, failing with a reason, when stopped, when the
  // server hands back the cookie it was given, or after a bound on the pages far beyond any
  // real directory.
  bool Search(const QString& base, const QString& filter, const QStringList& attributes,
              QList<Entry>* entries, QString* error);
  QString BaseDn() const { return m_baseDn; }
  // The last search failed because the server could not be reached.
  bool ServerDown() const { return m_serverDown; }

 private:
  QString FindUserDn(const QString& userName, const QString& domain, QStringList* namesakes);
  bool Connect(const DirectoryLocation& location, const QString& domain, QString* error);
  QString Describe(int code) const;
  // Where the last exchange was stopped or found no answer in time: says so and closes.
  bool GaveUp(bool passwordWithheld, QString* error);
  QString Unanswered() const;

  LDAP* m_ldap = nullptr;
  QString m_domain;
  QString m_url;
  QString m_baseDn;
  bool m_serverDown = false;
  DirectoryLinkWatch m_watch{kTimeoutSeconds};
};

}  // namespace dirquery
