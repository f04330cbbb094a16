/*
 * Runs a private slapd for one test. Start writes a slapd.conf into the object's own folder under
 * the sandbox, loads the test directory into an mdb database with slapadd, then launches slapd on
 * probed loopback ports and waits until they accept connections. The Use, Limit and Add setters
 * only record choices that Start folds into the configuration or the LDIF, so they count only
 * before Start. Change and Freeze act on the running server; Stop, also run by the destructor,
 * resumes a frozen server before ending it.
 */
#include "tests/support/SlapdServer.h"

#include "tests/support/LoopbackPort.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <atomic>
#include <csignal>

namespace pelinor::test {

namespace {
// The folder of the test schema and the base directory.ldif, taken from the source tree at build
// time.
const QString kSchemaFolder = QStringLiteral(PELINOR_SOURCE_DIR "/tests/support/ldap");

// A failed PATH search is retried in /usr/sbin and /sbin, which a non-root PATH may not include;
// the result is empty when neither has the program.
QString FindProgram(const QString& name) {
  QString path = QStandardPaths::findExecutable(name);
  if (path.isEmpty()) path = QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin"});
  return path;
}

// %1 is the schema folder, %2 the server's own folder (pid, args and database), %3 the root
// password. Start edits this text by replacing the exact strings "size.prtotal=unlimited" and
// "database mdb\n", so those must stay as written here.
QString Configuration(const QString& folder) {
  return QStringLiteral(
             "include /etc/ldap/schema/core.schema\n"
             "include /etc/ldap/schema/cosine.schema\n"
             "include /etc/ldap/schema/inetorgperson.schema\n"
             "include %1/pelinor-test.schema\n"
             "modulepath /usr/lib/ldap\n"
             "moduleload back_mdb\n"
             "pidfile %2/slapd.pid\n"
             "argsfile %2/slapd.args\n"
             "sizelimit size.soft=3 size.hard=3 size.pr=unlimited size.prtotal=unlimited\n"
             "database mdb\n"
             "suffix \"dc=example,dc=test\"\n"
             "rootdn \"cn=root,dc=example,dc=test\"\n"
             "rootpw %3\n"
             "directory %2/db\n"
             "maxsize 16777216\n"
             "access to attrs=userPassword by anonymous auth by self write by * none\n"
             "access to attrs=entry,objectClass,uid,sAMAccountName,userPrincipalName,mail "
             "by * read\n"
             "access to * by users read by * none\n")
      .arg(kSchemaFolder, folder, QString::fromLatin1(SlapdServer::kRootPassword));
}
}  // namespace

// Each server gets its own numbered folder (slapd-1, slapd-2, ...) in the sandbox, so two servers
// never share a database or pid file; the counter is atomic so servers built on different threads
// still get distinct numbers.
SlapdServer::SlapdServer() {
  static std::atomic<int> counter{0};
  m_folder = SandboxDir() + "/slapd-" + QString::number(++counter);
}

SlapdServer::~SlapdServer() { Stop(); }

// Url and KerberosUrl read m_port, which stays 0 until Start has picked a port.
QString SlapdServer::Url() const { return QStringLiteral("ldap://127.0.0.1:%1").arg(m_port); }

QString SlapdServer::KerberosUrl() const { return QStringLiteral("ldap://localhost:%1").arg(m_port); }

void SlapdServer::UseTls() { m_tls = true; }

QString SlapdServer::CertificateFile() const { return m_folder + "/cert.pem"; }

void SlapdServer::UseKerberos(const QString& keytab, const QString& krb5Config, const QString& realm) {
  m_keytab = keytab;
  m_krb5Config = krb5Config;
  m_realm = realm;
}

bool SlapdServer::Start() {
  const QString slapd = FindProgram("slapd");
  const QString slapadd = FindProgram("slapadd");
  if (slapd.isEmpty() || slapadd.isEmpty()) {
    m_error = "slapd is not installed";
    return false;
  }
  QDir().mkpath(m_folder + "/db");
  QFile config(m_folder + "/slapd.conf");
  QString settings = Configuration(m_folder);
  // LimitPagedResults(5), for example, turns the line into size.prtotal=5.
  if (m_pagedLimit > 0)
    settings.replace(QStringLiteral("size.prtotal=unlimited"), QStringLiteral("size.prtotal=%1").arg(m_pagedLimit));
  if (!m_keytab.isEmpty())
    settings.replace(QStringLiteral("database mdb\n"),
                     QStringLiteral("sasl-realm %1\n"
                                    "sasl-host localhost\n"
                                    "authz-regexp \"uid=([^,]*)(,cn=[^,]*)?,cn=gssapi,cn=auth\" \"ldap:///%2??sub?(uid=$1)\"\n"
                                    "database mdb\n")
                         .arg(m_realm, QString::fromLatin1(kBaseDn)));
  if (m_tls) {
    const QString key = m_folder + "/key.pem";
    QProcess openssl;
    // A one-day self-signed P-256 certificate with an unencrypted key (-nodes), so slapd reads it
    // without a passphrase; the IP subjectAltName lets a client that checks the name accept it for
    // 127.0.0.1.
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                              "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                              "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                              "-keyout", key, "-out", CertificateFile()});
    if (!openssl.waitForFinished(ScaledMs(60000)) || openssl.exitCode() != 0) {
      m_error = "openssl could not make the directory's certificate";
      return false;
    }
    // TLSCipherSuite is added only when LimitTls gave priorities; otherwise %3 is empty.
    settings.replace(QStringLiteral("database mdb\n"),
                     QStringLiteral("TLSCertificateFile %1\nTLSCertificateKeyFile %2\n%3database mdb\n")
                         .arg(CertificateFile(), key,
                              m_tlsPriorities.isEmpty() ? QString() : QStringLiteral("TLSCipherSuite %1\n").arg(m_tlsPriorities)));
  }
  if (!config.open(QIODevice::WriteOnly) || config.write(settings.toUtf8()) < 0) {
    m_error = "cannot write " + config.fileName();
    return false;
  }
  config.close();

  QString ldif = kSchemaFolder + "/directory.ldif";
  // With added people or entries, a combined copy is written into the server's folder and loaded
  // instead, and the source LDIF stays untouched.
  if (!m_extraPeople.isEmpty() || !m_extraEntries.isEmpty()) {
    QFile base(ldif);
    if (!base.open(QIODevice::ReadOnly)) {
      m_error = "cannot read " + ldif;
      return false;
    }
    QByteArray text = base.readAll();
    if (!m_extraPeople.isEmpty()) {
      // The added people go in right after their organizational unit, before the directory's own.
      QFile extra(m_extraPeople);
      if (!extra.open(QIODevice::ReadOnly)) {
        m_error = "cannot read " + m_extraPeople;
        return false;
      }
      // The unit must match byte for byte, including its blank line, so the added people follow
      // their parent unit and come before the directory's own people.
      const QByteArray unit = "dn: ou=People,dc=example,dc=test\nobjectClass: organizationalUnit\nou: People\n\n";
      const qsizetype at = text.indexOf(unit);
      if (at < 0) {
        m_error = "no ou=People in " + ldif;
        return false;
      }
      // Trimming and then appending two newlines leaves exactly one blank line, the LDIF record
      // separator, before the next entry.
      text.insert(at + unit.size(), extra.readAll().trimmed() + "\n\n");
    }
    // The leading newline keeps the extra entries a separate record even when the base file ends
    // in a single newline.
    if (!m_extraEntries.isEmpty()) text += "\n" + m_extraEntries.toUtf8();
    ldif = m_folder + "/directory.ldif";
    QFile combined(ldif);
    if (!combined.open(QIODevice::WriteOnly) || combined.write(text) != text.size()) {
      m_error = "cannot write " + ldif;
      return false;
    }
  }
  QProcess load;
  // slapadd fills the database offline from the same configuration, before any slapd runs on it.
  load.start(slapadd, {"-q", "-f", config.fileName(), "-l", ldif});
  if (!load.waitForFinished(ScaledMs(30000)) || load.exitCode() != 0) {
    m_error = "slapadd failed: " + QString::fromUtf8(load.readAllStandardError());
    return false;
  }

  // A port can be taken between the probe and slapd's bind: try a few.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Each attempt probes fresh ports. A failed attempt ends in Stop, so the next one starts
    // clean; after five failures m_error holds the last attempt's output.
    m_port = FreeLoopbackPort();
    if (m_tls) m_tlsPort = FreeLoopbackPort();
    m_process = new QProcess;
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // Only slapd's own environment gets the keytab and Kerberos configuration.
    if (!m_keytab.isEmpty()) {
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("KRB5_KTNAME"), QStringLiteral("FILE:") + m_keytab);
      env.insert(QStringLiteral("KRB5_CONFIG"), m_krb5Config);
      m_process->setProcessEnvironment(env);
    }
    const QString listeners =
        Url() + "/" + (m_tls ? QStringLiteral(" ldaps://127.0.0.1:%1/").arg(m_tlsPort) : QString());
    // -d keeps slapd in the foreground, so the QProcess tracks the server itself.
    m_process->start(slapd, {"-d", "0", "-h", listeners, "-f", config.fileName()});
    // The final Running check rules out ports that answered for another process while this slapd
    // had exited.
    if (m_process->waitForStarted(ScaledMs(10000)) &&
        WaitForLoopbackPort(m_port, std::chrono::seconds(10)) &&
        (!m_tls || WaitForLoopbackPort(m_tlsPort, std::chrono::seconds(10))) &&
        m_process->state() == QProcess::Running)
      return true;
    m_error = "slapd did not start: " + QString::fromUtf8(m_process->readAll());
    Stop();
  }
  return false;
}

// Success needs a normal exit with code 0 within the scaled wait.
bool SlapdServer::Change(const QString& ldif) {
  QProcess modify;
  modify.setProcessChannelMode(QProcess::MergedChannels);
  modify.start(FindProgram("ldapmodify"),
               {"-x", "-H", Url(), "-D", "cn=root," + QString::fromLatin1(kBaseDn), "-w", QString::fromLatin1(kRootPassword)});
  // The LDIF goes to standard input, which is then closed so ldapmodify sees its end.
  modify.write(ldif.toUtf8());
  modify.closeWriteChannel();
  if (modify.waitForFinished(ScaledMs(30000)) && modify.exitStatus() == QProcess::NormalExit && modify.exitCode() == 0) return true;
  m_error = "ldapmodify failed: " + QString::fromUtf8(modify.readAll());
  return false;
}

void SlapdServer::Freeze(bool frozen) {
  // Only a started process (pid > 0) gets the signal. While it is stopped, its listening socket
  // stays open and the kernel still completes connections that slapd never serves.
  if (m_process && m_process->processId() > 0) ::kill(pid_t(m_process->processId()), frozen ? SIGSTOP : SIGCONT);
}

void SlapdServer::Stop() {
  if (!m_process) return;
  // A stopped process does not act on SIGTERM until it is continued, so without this step
  // terminate would always wait out the five seconds and fall through to kill.
  Freeze(false);
  m_process->terminate();
  if (!m_process->waitForFinished(5000)) {
    m_process->kill();
    m_process->waitForFinished(5000);
  }
  delete m_process;
  // Reset, so that a repeated Stop, such as the destructor's after an explicit one, does nothing.
  m_process = nullptr;
}

}  // namespace pelinor::test
