#pragma once
// A private OpenLDAP server for one test: the test directory (two mail servers, a handful of
// mailboxes, an archive, a non-ASCII name and a name holding "*)(") on a free loopback port.
// Plain searches stop after three entries, so only paged searches see the whole directory.

#include <QString>

class QProcess;

namespace pelinor::test {

class SlapdServer {
 public:
  static constexpr const char* kBaseDn = "dc=example,dc=test";
  static constexpr const char* kAdminUser = "admin";
  static constexpr const char* kAdminPassword = "admin-secret";
  // The password of the directory's root (cn=root), which may change any entry.
  static constexpr const char* kRootPassword = "root-secret";

  SlapdServer();
  ~SlapdServer();
  SlapdServer(const SlapdServer&) = delete;
  SlapdServer& operator=(const SlapdServer&) = delete;

  // Before Start: also take Kerberos binds (GSSAPI) as the service ldap/localhost, whose key is in
  // the keytab, in the realm of the client configuration; a principal binds as the entry whose
  // uid is its name.
  void UseKerberos(const QString& keytab, const QString& krb5Config, const QString& realm);
  // Before Start: also offer StartTLS, with a certificate of its own for 127.0.0.1 that nobody
  // trusts unless told to (CertificateFile).
  void UseTls();
  QString CertificateFile() const;
  // Before Start, with UseTls: the TLS versions and ciphers offered, as a GnuTLS priority string
  // (slapd's TLSCipherSuite), e.g. one that offers only TLS 1.0 and 1.1.
  void LimitTls(const QString& priorities) { m_tlsPriorities = priorities; }
  // Before Start: further entries (LDIF) loaded after the directory's own.
  void AddEntries(const QString& ldif) { m_extraEntries += ldif; }
  // With UseTls: the port of its TLS-from-the-start (ldaps) listener on 127.0.0.1.
  int TlsPort() const { return m_tlsPort; }
  // Before Start: a paged search that would return more than entries entries fails with the
  // server's size-limit error (0: no limit).
  void LimitPagedResults(int entries) { m_pagedLimit = entries; }
  // Before Start: the people of this LDIF file (under ou=People) join the test directory, listed
  // before its own people.
  void AddPeople(const QString& ldifFile) { m_extraPeople = ldifFile; }
  // Generates the configuration, loads the directory and starts slapd; false with Error() set.
  bool Start();
  void Stop();
  // While it runs: the server is frozen (SIGSTOP), so that connections are still taken (the
  // system takes them) and nothing is answered, or let go on.
  void Freeze(bool frozen);

  // While it runs: the changes of an LDIF (ldapmodify's form: "changetype: add", "modify" or
  // "delete") made as the root, as an administrator changes the directory; false with Error() set.
  bool Change(const QString& ldif);

  int Port() const { return m_port; }
  QString Url() const;  // ldap://127.0.0.1:<port>
  QString KerberosUrl() const;  // ldap://localhost:<port>, the host the service is named after
  QString Error() const { return m_error; }

 private:
  QString m_folder;
  QString m_error;
  int m_port = 0;
  QString m_keytab;
  QString m_krb5Config;
  QString m_realm;
  bool m_tls = false;
  QString m_tlsPriorities;
  QString m_extraEntries;
  int m_tlsPort = 0;
  int m_pagedLimit = 0;
  QString m_extraPeople;
  QProcess* m_process = nullptr;
};

}  // namespace pelinor::test
