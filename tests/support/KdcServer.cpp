/*
 * Runs a private MIT Kerberos KDC for tests by driving its command-line tools as child processes.
 * Start writes a client krb5.conf and a kdc.conf into the temporary folder, creates the realm
 * database with kdb5_util, then launches krb5kdc and polls its TCP port until it answers. Every
 * later tool run gets an environment pointing KRB5_CONFIG and KRB5_KDC_PROFILE at those files, so
 * Start must come before AddUser, AddService, ChangeKey and GetTicket. The only long-lived process
 * is the KDC in m_process, ended by Stop or the destructor; failures return false with the tool's
 * output in error.
 */
#include "tests/support/KdcServer.h"

#include "tests/support/LoopbackPort.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QStandardPaths>
#include <chrono>

namespace pelinor::test {

namespace {

// Searches PATH first, then /usr/sbin and /usr/bin, so tools installed in sbin are found even when
// PATH lacks it; returns empty when found nowhere.
QString Program(const QString& name) {
  QString path = QStandardPaths::findExecutable(name);
  if (path.isEmpty()) path = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
  return path;
}

// True only when the file opened and every byte was written; an existing file is truncated first.
bool WriteFile(const QString& path, const QByteArray& text) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

}  // namespace

// Under /tmp: the mail server's processes read the keytabs written here.
KdcServer::KdcServer(QString realm) : m_realm(std::move(realm)), m_dir(QStringLiteral("/tmp/pelinor-kdc-XXXXXX")) {}

// Stop does nothing when no KDC process exists, so a skipped or failed Start still destroys
// cleanly.
KdcServer::~KdcServer() { Stop(); }

// All four tools must be found; any one missing makes the answer false.
bool KdcServer::Available() {
  for (const char* name : {"krb5kdc", "kdb5_util", "kadmin.local", "kinit"})
    if (Program(QString::fromLatin1(name)).isEmpty()) return false;
  return true;
}

QString KdcServer::ConfigPath() const { return m_dir.filePath(QStringLiteral("krb5.conf")); }

// Empty until krb5kdc has created its log, or when the file cannot be opened.
QString KdcServer::LogText() const {
  QFile log(m_dir.filePath(QStringLiteral("kdc.log")));
  return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

// Starts from the whole system environment, so PATH and the rest pass through, and overrides only
// the two Kerberos variables; Start writes both files they name.
QProcessEnvironment KdcServer::Environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("KRB5_CONFIG"), ConfigPath());
  env.insert(QStringLiteral("KRB5_KDC_PROFILE"), m_dir.filePath(QStringLiteral("kdc.conf")));
  return env;
}

// Used for the non-interactive tools: output channels are merged so error carries whatever the
// tool printed, and stdin is closed right after start so nothing waits on input until the time
// limit.
bool KdcServer::Run(const QString& program, const QStringList& args, QString* error) {
  QProcess process;
  process.setProcessEnvironment(Environment());
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(Program(program), args);
  if (process.waitForStarted(ScaledMs(10000))) process.closeWriteChannel();
  // A tool that never started fails the first check; success also needs a normal exit with code 0.
  const bool ok =
      process.waitForFinished(ScaledMs(30000)) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  if (!ok && error) *error = QStringLiteral("%1 failed: %2").arg(program, QString::fromUtf8(process.readAll()));
  return ok;
}

bool KdcServer::Start(QString* error) {
  const auto fail = [&](const QString& why) {
    if (error) *error = why;
    return false;
  };
  // QTemporaryDir creates the folder in its constructor; isValid is false when that failed.
  if (!m_dir.isValid()) return fail(QStringLiteral("no temporary folder"));
  // The mail server's authentication process, under an account of its own, reads the keytabs here.
  QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::ExeOther);
  // Chosen before the configuration because both files embed it; krb5kdc binds it only later.
  m_port = FreeLoopbackPort();
  const QString root = m_dir.path();
  // With udp_preference_limit = 1 the client tries TCP first for its requests, matching
  // kdc_tcp_ports. DNS and reverse lookups are off, so localhost maps to the realm through
  // domain_realm alone.
  const QByteArray client = QStringLiteral(
                                "[libdefaults]\n"
                                "  default_realm = %1\n"
                                "  dns_lookup_kdc = false\n"
                                "  dns_lookup_realm = false\n"
                                "  rdns = false\n"
                                "  dns_canonicalize_hostname = false\n"
                                "  udp_preference_limit = 1\n"
                                "[realms]\n"
                                "  %1 = {\n    kdc = 127.0.0.1:%2\n  }\n"
                                "[domain_realm]\n"
                                "  localhost = %1\n")
                                .arg(m_realm)
                                .arg(m_port)
                                .toUtf8();
  // %2 is the port for both UDP and TCP and %3 the folder, so database, stash, ACL and log all
  // stay inside the temporary folder.
  const QByteArray kdc = QStringLiteral(
                             "[kdcdefaults]\n"
                             "  kdc_ports = %2\n"
                             "  kdc_tcp_ports = %2\n"
                             "[realms]\n"
                             "  %1 = {\n"
                             "    database_name = %3/principal\n"
                             "    key_stash_file = %3/stash\n"
                             "    acl_file = %3/kadm5.acl\n"
                             "    max_life = 10h\n"
                             "    supported_enctypes = aes256-cts-hmac-sha1-96:normal\n"
                             "  }\n"
                             "[logging]\n"
                             "  kdc = FILE:%3/kdc.log\n")
                             .arg(m_realm)
                             .arg(m_port)
                             .arg(root)
                             .toUtf8();
  // Stops at the first write that fails; the ACL file is created empty.
  if (!WriteFile(ConfigPath(), client) || !WriteFile(root + QStringLiteral("/kdc.conf"), kdc) ||
      !WriteFile(root + QStringLiteral("/kadm5.acl"), QByteArray()))
    return fail(QStringLiteral("cannot write the configuration"));
  // With -s the master key goes into the stash file named in kdc.conf, so krb5kdc can start
  // without prompting; -P gives that master password on the command line.
  if (!Run(QStringLiteral("kdb5_util"), {QStringLiteral("create"), QStringLiteral("-s"), QStringLiteral("-r"), m_realm,
                                          QStringLiteral("-P"), QStringLiteral("master-key")},
           error))
    return false;
  // Unlike Run's processes, this one is kept running; -n keeps krb5kdc in the foreground so
  // QProcess tracks the server itself.
  m_process = std::make_unique<QProcess>();
  m_process->setProcessEnvironment(Environment());
  m_process->setProcessChannelMode(QProcess::MergedChannels);
  m_process->start(Program(QStringLiteral("krb5kdc")), {QStringLiteral("-n"), QStringLiteral("-r"), m_realm});
  if (!m_process->waitForStarted(ScaledMs(10000))) return fail(QStringLiteral("krb5kdc did not start"));
  // A successful start only means the program launched, not that it listens. On timeout the output
  // is read before Stop drops the process, and the log is appended since the KDC writes its errors
  // there.
  if (!WaitForLoopbackPort(m_port, std::chrono::seconds(15))) {
    const QString output = QString::fromUtf8(m_process->readAll());
    Stop();
    return fail(QStringLiteral("the KDC does not answer: %1 %2").arg(output, LogText()));
  }
  return true;
}

void KdcServer::Stop() {
  if (!m_process) return;
  StopServerProcess(*m_process);
  m_process.reset();
}

// One kadmin.local query against the local database.
bool KdcServer::AddUser(const QString& name, const QString& password, QString* error) {
  return Run(QStringLiteral("kadmin.local"),
             {QStringLiteral("-r"), m_realm, QStringLiteral("-q"), QStringLiteral("addprinc -pw %1 %2").arg(password, name)}, error);
}

// First creates the principal with a random key, then has ktadd write its keys into the keytab.
// The keytab then gets mode 0644 so a process under another account can read it; the result is
// that of the permission change.
bool KdcServer::AddService(const QString& name, const QString& keytabPath, QString* error) {
  if (!Run(QStringLiteral("kadmin.local"), {QStringLiteral("-r"), m_realm, QStringLiteral("-q"), QStringLiteral("addprinc -randkey %1").arg(name)},
           error))
    return false;
  if (!Run(QStringLiteral("kadmin.local"),
           {QStringLiteral("-r"), m_realm, QStringLiteral("-q"), QStringLiteral("ktadd -k %1 %2").arg(keytabPath, name)}, error))
    return false;
  return QFile::setPermissions(keytabPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}

// Works on the database only; no keytab file is touched.
bool KdcServer::ChangeKey(const QString& name, QString* error) {
  return Run(QStringLiteral("kadmin.local"), {QStringLiteral("-r"), m_realm, QStringLiteral("-q"), QStringLiteral("cpw -randkey %1").arg(name)},
             error);
}

// Unlike Run, kinit reads the password from stdin, so the write channel is closed only after the
// password and a newline are written.
bool KdcServer::GetTicket(const QString& principal, const QString& password, const QString& cache, QString* error,
                          const QString& lifetime) {
  QProcess kinit;
  kinit.setProcessEnvironment(Environment());
  kinit.setProcessChannelMode(QProcess::MergedChannels);
  QStringList args{QStringLiteral("-c"), cache};
  // For lifetime "1s" the arguments are -c cache -l 1s principal; the principal always comes last.
  if (!lifetime.isEmpty()) args << QStringLiteral("-l") << lifetime;
  args << principal;
  kinit.start(Program(QStringLiteral("kinit")), args);
  if (!kinit.waitForStarted(ScaledMs(10000))) {
    if (error) *error = QStringLiteral("kinit did not start");
    return false;
  }
  kinit.write(password.toUtf8() + '\n');
  kinit.closeWriteChannel();
  const bool ok = kinit.waitForFinished(ScaledMs(30000)) && kinit.exitStatus() == QProcess::NormalExit && kinit.exitCode() == 0;
  if (!ok && error) *error = QStringLiteral("kinit failed: %1").arg(QString::fromUtf8(kinit.readAll()));
  return ok;
}

}  // namespace pelinor::test
