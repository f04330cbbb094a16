/*
 * Writes a complete Dovecot configuration and its data files into a temporary folder under /tmp,
 * starts dovecot in the foreground on it, and polls its port until a TCP connect succeeds. Start
 * builds a base template from Options, then patches that text by string replacement for GSSAPI,
 * OAuth 2 and refused passwords, so each patch depends on the exact template lines. Start sets
 * m_uid and m_gid, which WriteUsers writes into every user line. SetPassword rewrites the users
 * file and waits until doveadm accepts the new password. DropConnections and Stop act on the
 * running server.
 */
#include "tests/support/DovecotServer.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <cstdio>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelinor::test {

namespace {

// Looks on PATH first, then in /usr/sbin; an empty result makes Available report the server as
// missing.
QString DovecotProgram() {
  QString program = QStandardPaths::findExecutable(QStringLiteral("dovecot"));
  if (program.isEmpty()) program = QStandardPaths::findExecutable(QStringLiteral("dovecot"), {QStringLiteral("/usr/sbin")});
  return program;
}

// Makes one plain TCP connect and closes the socket at once; an address inet_pton cannot parse
// falls back to 127.0.0.1.
bool Answers(const QString& address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address.toLatin1().constData(), &addr.sin_addr) != 1) addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Creates or truncates the file and succeeds only when every byte was written.
bool WriteFile(const QString& path, const QByteArray& text) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

}  // namespace

// Under /tmp, not the test's private temporary folder: the mail processes run under another
// account and must reach the mail folders.
DovecotServer::DovecotServer(Options options)
    : m_options(std::move(options)), m_dir(QStringLiteral("/tmp/pelinor-dovecot-XXXXXX")) {}

// Does nothing when the server was never started or is already stopped.
DovecotServer::~DovecotServer() { Stop(); }

bool DovecotServer::Available() { return !ToolWithheld(QStringLiteral("dovecot")) && !DovecotProgram().isEmpty(); }

QString DovecotServer::LogText() const {
  QFile log(m_dir.filePath(QStringLiteral("dovecot.log")));
  return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

// Every early return goes through fail, which stores the reason in *error when error is not null.
bool DovecotServer::Start(QString* error) {
  const auto fail = [&](const QString& why) {
    if (error) *error = why;
    return false;
  };
  if (!m_dir.isValid()) return fail(QStringLiteral("no temporary folder"));
  const QString root = m_dir.path();
  // Dovecot runs mail processes under the users' ids and never as root: as root, the users
  // and helpers take Dovecot's own accounts; otherwise everything runs as the test's user.
  const bool asRoot = ::geteuid() == 0;
  const passwd* mailOwner = asRoot ? ::getpwnam("dovecot") : ::getpwuid(::geteuid());
  const passwd* loginOwner = asRoot ? ::getpwnam("dovenull") : mailOwner;
  if (!mailOwner || !loginOwner) return fail(QStringLiteral("the dovecot and dovenull accounts are missing"));
  const uid_t uid = mailOwner->pw_uid;
  const gid_t gid = mailOwner->pw_gid;
  for (const char* sub : {"run", "mail", "public", "shared"}) QDir(root).mkpath(QString::fromLatin1(sub));
  // QTemporaryDir creates its folder readable by its owner only, so as root the folder is opened
  // to 0755 and the three mail folders are handed to the dovecot account.
  if (asRoot) {
    for (const char* sub : {"mail", "public", "shared"})
      if (::chown(QFile::encodeName(root + QLatin1Char('/') + QLatin1String(sub)).constData(), uid, gid) != 0)
        return fail(QStringLiteral("cannot hand the mail folders to the dovecot account"));
    ::chmod(QFile::encodeName(root).constData(), 0755);
  }
  // These must be set before WriteUsers runs, because each user line carries them.
  m_uid = uid;
  m_gid = gid;
  // A master line reads like "admin:{PLAIN}admin-pw", with the password kept in plain text.
  if (!WriteUsers() ||
      !WriteFile(root + QStringLiteral("/masters"),
                 QStringLiteral("%1:{PLAIN}%2\n").arg(m_options.master.name, m_options.master.password).toUtf8()))
    return fail(QStringLiteral("cannot write the user databases"));
  // The master user acts with every right in any mailbox it logs in to.
  QString acl = QStringLiteral("* user=%1 lrwstipekxa\n").arg(m_options.master.name);
  // Each Options.acl line goes in verbatim, after the master user's line.
  for (const QString& line : m_options.acl) acl += line + QLatin1Char('\n');
  if (!WriteFile(root + QStringLiteral("/global-acl"), acl.toUtf8()))
    return fail(QStringLiteral("cannot write the access lists"));
  // The plain IMAP port is picked fresh on every Start.
  m_port = FreeLoopbackPort();
  QString ssl = QStringLiteral("ssl = no\n");
  // Without TLS the imaps listener has port 0, so Dovecot opens none.
  QString imaps = QStringLiteral("  inet_listener imaps {\n    port = 0\n  }\n");
  // The given files go into a fresh folder, so QFile::copy, which never overwrites, finds nothing
  // in the way.
  if (m_options.tls && !m_options.tlsCertificate.isEmpty()) {
    if (!QFile::copy(m_options.tlsCertificate, root + QStringLiteral("/cert.pem")) ||
        !QFile::copy(m_options.tlsKey, root + QStringLiteral("/key.pem")))
      return fail(QStringLiteral("cannot copy the certificate given"));
  } else if (m_options.tls) {
    // Makes a two-day self-signed RSA certificate for CN=localhost, with an unencrypted key
    // (-nodes) so Dovecot reads it without a passphrase.
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-keyout"), root + QStringLiteral("/key.pem"), QStringLiteral("-out"),
                   root + QStringLiteral("/cert.pem")});
    if (!openssl.waitForFinished(ScaledMs(60000)) || openssl.exitCode() != 0)
      return fail(QStringLiteral("cannot make a certificate: %1").arg(QString::fromUtf8(openssl.readAllStandardError())));
  }
  // TLS gets its own free port. The "<" in ssl_cert and ssl_key makes Dovecot read those files'
  // contents.
  if (m_options.tls) {
    m_tlsPort = FreeLoopbackPort();
    ssl = QStringLiteral("ssl = yes\nssl_cert = <%1/cert.pem\nssl_key = <%1/key.pem\n").arg(root);
    imaps = QStringLiteral("  inet_listener imaps {\n    address = %1\n    port = %2\n  }\n").arg(m_options.address).arg(m_tlsPort);
  }
  // For example, quotaMessages 5 gives a count-backed quota whose rule allows 5 messages per user.
  const QString quota = m_options.quotaMessages > 0
                            ? QStringLiteral("  quota = count:User quota\n  quota_rule = *:messages=%1\n  quota_vsizes = yes\n")
                                  .arg(m_options.quotaMessages)
                            : QString();
  // The placeholder %%u passes through arg untouched, since only %1 is a placeholder there;
  // Dovecot expands it to each other user's name.
  const QString otherUsers =
      m_options.otherUsers
          ? QStringLiteral("namespace users {\n  type = shared\n  prefix = Users.%%u.\n  separator = .\n"
                           "  location = maildir:%1/mail/%%u/Maildir:INDEXPVT=~/Maildir/shared/%%u\n"
                           "  subscriptions = no\n  list = children\n}\n")
                .arg(root)
          : QString();
  // The arg calls fill the placeholders lowest first: %1 root, %2 port (used for both the instance
  // name and the imap listener), %3 to %9 in the multi-argument call, then %10 the connection
  // limit. With auth_master_user_separator "*", a login of "ann*admin" with admin's password opens
  // ann's mailbox.
  const QString config = QStringLiteral(
      "base_dir = %1/run\n"
      "state_dir = %1/run/state\n"
      "instance_name = pelinor-test-%2\n"
      "listen = %9\n"
      "protocols = imap\n"
      "%6"
      "disable_plaintext_auth = no\n"
      "auth_mechanisms = plain login\n"
      "auth_master_user_separator = *\n"
      "auth_failure_delay = 0\n"
      "mail_fsync = never\n"
      "first_valid_uid = 1\n"
      "default_login_user = %3\n"
      "default_internal_user = %4\n"
      "log_path = %1/dovecot.log\n"
      "mail_location = maildir:~/Maildir\n"
      "mail_plugins = acl quota\n"
      "namespace inbox {\n  inbox = yes\n  prefix =\n  separator = .\n"
      "  mailbox Sent {\n    special_use = \\Sent\n  }\n  mailbox Trash {\n    special_use = \\Trash\n  }\n"
      "  mailbox Drafts {\n    special_use = \\Drafts\n  }\n  mailbox Junk {\n    special_use = \\Junk\n  }\n}\n"
      "namespace public {\n  type = public\n  prefix = Public.\n  separator = .\n"
      "  location = maildir:%1/public\n  subscriptions = no\n  list = children\n}\n"
      "namespace archive {\n  type = private\n  prefix = Archive.\n  separator = .\n"
      "  location = maildir:~/Archive\n  list = children\n}\n"
      "%8"
      "plugin {\n  acl = vfile:%1/global-acl\n  acl_shared_dict = file:%1/shared/shared-mailboxes\n%5}\n"
      "protocol imap {\n  mail_plugins = $mail_plugins imap_acl imap_quota\n%10}\n"
      "passdb {\n  driver = passwd-file\n  args = %1/masters\n  master = yes\n  result_success = continue\n}\n"
      "passdb {\n  driver = passwd-file\n  args = %1/users\n}\n"
      "userdb {\n  driver = passwd-file\n  args = %1/users\n}\n"
      "service imap-login {\n  chroot =\n  inet_listener imap {\n    address = %9\n    port = %2\n  }\n"
      "%7}\n"
      "service anvil {\n  chroot =\n}\n")
                             .arg(root)
                             .arg(m_port)
                             .arg(QString::fromLocal8Bit(loginOwner->pw_name), QString::fromLocal8Bit(mailOwner->pw_name), quota, ssl, imaps,
                                  otherUsers, m_options.address)
                             .arg(m_options.maxUserConnections > 0
                                      ? QStringLiteral("  mail_max_userip_connections = %1\n").arg(m_options.maxUserConnections)
                                      : QString());
  // QString::replace changes nothing when its text is missing, so editing any template line below
  // can silently stop a later patch from applying.
  QString settings = config;
  // The Kerberos settings go right after the mechanisms line, and import_environment hands
  // KRB5_CONFIG to Dovecot's processes.
  if (!m_options.gssapiKeytab.isEmpty())
    settings.replace(QStringLiteral("auth_mechanisms = plain login\n"),
                     QStringLiteral("auth_mechanisms = plain login gssapi\n"
                                    "auth_gssapi_hostname = localhost\n"
                                    "auth_krb5_keytab = %1\n"
                                    "import_environment = TZ KRB5_CONFIG=%2\n")
                         .arg(m_options.gssapiKeytab, m_options.krb5Config));
  if (!m_options.oauth2IntrospectionUrl.isEmpty()) {
    const QString oauth2 = root + QStringLiteral("/oauth2.conf.ext");
    // The auth process runs as another user: the authority goes where it can read it.
    const QString authority = root + QStringLiteral("/oauth2-ca.pem");
    // Removed first because QFile::copy will not overwrite an existing file.
    QFile::remove(authority);
    // The copy gets mode 0644, readable by every account.
    if (!QFile::copy(m_options.oauth2CaFile, authority) ||
        !QFile::setPermissions(authority, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                              QFileDevice::ReadOther))
      return fail(QStringLiteral("cannot copy the OAuth 2 authority"));
    // The introspection settings go in their own file; the token passdb below names it.
    if (!WriteFile(oauth2, QStringLiteral("introspection_mode = post\nintrospection_url = %1\n"
                                          "username_attribute = username\nactive_attribute = active\n"
                                          "active_value = true\ntls_ca_cert_file = %2\n")
                               .arg(m_options.oauth2IntrospectionUrl, authority)
                               .toUtf8()))
      return fail(QStringLiteral("cannot write the OAuth 2 configuration"));
    // This passdb has two placeholders, %1 for the mechanisms and %2 for the args; they are filled
    // at the insertion below.
    QString tokenPassdb = QStringLiteral("passdb {\n  driver = oauth2\n  mechanisms = %1\n  args = %2\n}\n");
    QString tokenPassdbArgs = oauth2;
    if (m_options.oauth2ByMailbox) {
      // Dovecot runs the program with its reply program as the one argument: a wrapper adds the
      // address and the authority.
      // Dovecot's auth process runs as its own user, who may not read the source tree (a clone
      // in a private folder): the script is copied beside the configuration.
      tokenPassdbArgs = root + QStringLiteral("/oauth2-check");
      const QString script = root + QStringLiteral("/oauth2_checkpassword.py");
      // Runs before arg fills %2, so only "driver = oauth2" changes and the path "oauth2-check" is
      // left alone.
      tokenPassdb.replace(QStringLiteral("oauth2"), QStringLiteral("checkpassword"));
      const auto readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
      // The wrapper passes the URL and the authority in single quotes ahead of Dovecot's own
      // arguments ("$@"), and is made executable by every account (0755).
      if (!QFile::copy(QStringLiteral(PELINOR_SOURCE_DIR "/tests/support/oauth2_checkpassword.py"), script) ||
          !QFile::setPermissions(script, readable) ||
          !WriteFile(tokenPassdbArgs, QStringLiteral("#!/bin/sh\nexec /usr/bin/python3 %1 '%2' '%3' \"$@\"\n")
                                          .arg(script, m_options.oauth2IntrospectionUrl, authority)
                                          .toUtf8()) ||
          !QFile::setPermissions(tokenPassdbArgs, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                      QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                                      QFileDevice::ReadOther | QFileDevice::ExeOther))
        return fail(QStringLiteral("cannot write the token check"));
    }
    // The match has no line end, so it also finds a line the GSSAPI patch already extended. That
    // line becomes, for example, "plain login xoauth2 oauthbearer gssapi".
    settings.replace(QStringLiteral("auth_mechanisms = plain login"),
                     QStringLiteral("auth_mechanisms = plain login ") + m_options.oauth2Mechanisms);
    // The token passdb goes after the users passdb, so a logon is tried as a password first.
    settings.replace(QStringLiteral("passdb {\n  driver = passwd-file\n  args = %1/users\n}\n").arg(root),
                     QStringLiteral("passdb {\n  driver = passwd-file\n  args = %1/users\n}\n").arg(root) +
                         tokenPassdb.arg(m_options.oauth2Mechanisms, tokenPassdbArgs));
  }
  if (m_options.refusePasswords) {
    // A password logon is denied by the list of the port it came in on: every user (and the
    // master user) on the program's port, none on the test's own.
    m_passwordPort = FreeLoopbackPort();
    // One name per line, master user first, then every user.
    QByteArray everyone = m_options.master.name.toUtf8() + '\n';
    for (const User& u : m_options.users) everyone += u.name.toUtf8() + '\n';
    if (!WriteFile(root + QStringLiteral("/deny-%1").arg(m_port), everyone) ||
        !WriteFile(root + QStringLiteral("/deny-%1").arg(m_passwordPort), QByteArray()))
      return fail(QStringLiteral("cannot write the lists of refused password logons"));
    const QString masters = QStringLiteral("passdb {\n  driver = passwd-file\n  args = %1/masters\n").arg(root);
    // The deny passdb goes before the master one, and %{lport} survives arg because only %1 is
    // replaced.
    settings.replace(masters, QStringLiteral("passdb {\n  driver = passwd-file\n  args = %1/deny-%{lport}\n  deny = yes\n"
                                             "  mechanisms = plain login\n}\n")
                                  .arg(root) +
                                  masters);
    settings.replace(QStringLiteral("service imap-login {\n  chroot =\n"),
                     QStringLiteral("service imap-login {\n  chroot =\n  inet_listener imap-passwords {\n    address = 127.0.0.1\n"
                                    "    port = %1\n  }\n")
                         .arg(m_passwordPort));
  }
  // Extra settings come last, after all patches, so no replacement touches them.
  settings += m_options.extraSettings;
  const QString configPath = root + QStringLiteral("/dovecot.conf");
  if (!WriteFile(configPath, settings.toUtf8())) return fail(QStringLiteral("cannot write the configuration"));
  m_process = std::make_unique<QProcess>();
  m_process->setProcessChannelMode(QProcess::MergedChannels);
  // Runs with -F so dovecot stays in the foreground as this QProcess's child, and with -c naming
  // the generated file.
  m_process->start(DovecotProgram(), {QStringLiteral("-F"), QStringLiteral("-c"), configPath});
  if (!m_process->waitForStarted(ScaledMs(10000))) return fail(QStringLiteral("dovecot did not start"));
  const QDeadlineTimer deadline(ScaledMs(15000));
  // Each round waits at most 20 ms; output is read before Stop so the failure message keeps it
  // together with the log.
  while (!Answers(m_options.address, m_port)) {
    if (m_process->state() != QProcess::Running || deadline.hasExpired()) {
      const QString output = QString::fromUtf8(m_process->readAll());
      Stop();
      return fail(QStringLiteral("dovecot does not answer: %1 %2").arg(output, LogText()));
    }
    m_process->waitForFinished(20);  // returns early when the server dies
  }
  return true;
}

// For uid 1000, gid 1000, a line reads "ann:{PLAIN}ann-pw:1000:1000::<root>/mail/ann::", which
// makes <root>/mail/ann the home that holds ~/Maildir.
bool DovecotServer::WriteUsers() {
  QByteArray users;
  for (const User& u : m_options.users)
    users += QStringLiteral("%1:{PLAIN}%2:%3:%4::%5/mail/%1::\n").arg(u.name, u.password).arg(m_uid).arg(m_gid).arg(m_dir.path()).toUtf8();
  // Written beside and renamed over, so that the server never reads half a file.
  const QString path = m_dir.path() + QStringLiteral("/users");
  return WriteFile(path + QStringLiteral(".new"), users) && ::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(),
                                                                      QFile::encodeName(path).constData()) == 0;
}

// Every entry with that name changes. An unknown name leaves the contents as they were, though the
// file is still rewritten.
bool DovecotServer::SetPassword(const QString& user, const QString& password) {
  for (User& u : m_options.users)
    if (u.name == user) u.password = password;
  if (!WriteUsers()) return false;
  // With no server running, writing the file is all there is to do.
  if (!m_process) return true;
  // The server reads the file again at most once a second: until it has, it still takes the old
  // password. Its own logon check (no client, no address to slow down) says when it has.
  const QString doveadm = QStandardPaths::findExecutable(QStringLiteral("doveadm"));
  // Without doveadm the call fails even though the file already holds the new password.
  if (doveadm.isEmpty()) return false;
  // Each try runs doveadm auth test for up to 15 s (scaled), then waits 100 ms; it gives up after
  // 60 s (scaled) in all.
  const QDeadlineTimer deadline(ScaledMs(60000));
  for (;;) {
    QProcess test;
    test.setProcessChannelMode(QProcess::MergedChannels);
    test.start(doveadm, {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("dovecot.conf")), QStringLiteral("auth"),
                         QStringLiteral("test"), user, password});
    if (test.waitForFinished(ScaledMs(15000)) && test.exitStatus() == QProcess::NormalExit && test.exitCode() == 0) return true;
    if (deadline.hasExpired()) return false;
    QThread::msleep(100);
  }
}

// Runs doveadm kick with the same configuration file, so it reaches this server's instance.
bool DovecotServer::DropConnections(const QString& user) {
  QString doveadm = QStandardPaths::findExecutable(QStringLiteral("doveadm"));
  if (doveadm.isEmpty()) return false;
  QProcess kick;
  kick.setProcessChannelMode(QProcess::MergedChannels);
  kick.start(doveadm, {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("dovecot.conf")), QStringLiteral("kick"), user});
  if (!kick.waitForFinished(ScaledMs(15000)) || kick.exitStatus() != QProcess::NormalExit) return false;
  // A user with no connection left has nothing to cut; doveadm says so with an error code.
  return kick.exitCode() == 0 || kick.readAll().contains("no users kicked");
}

// The process is destroyed after StopServerProcess, so a later Start makes a fresh one.
void DovecotServer::Stop() {
  if (!m_process) return;
  StopServerProcess(*m_process);
  m_process.reset();
}

}  // namespace pelinor::test
