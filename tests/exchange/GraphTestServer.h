#pragma once
// The Graph stand-in (tests/exchange/graph_test_server.py) started for one test, and the scan
// for a secret left in files, shared by the Office 365 tests.

#include "platform/Settings.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <functional>

namespace pelinor::test {

inline const QString kGraphPassword = "Graph-Pa55:&+ word";
// The public client the stand-in's tenant registered for Pelinor's own sign-in.
inline const QString kPublicClientId = "pelinor-public-client";
inline const QString kPublicClientTenant = "contoso.test";

// The Graph stand-in over HTTPS with a certificate of its own, trusted through the settings.
class GraphServer {
 public:
  // registered: the PEM certificate of the application's client assertions, if any.
  explicit GraphServer(const QString& scenario, const QString& registered = QString()) {
    // One certificate for the whole run: the helper is started once and keeps its trust.
    const QString folder = SandboxDir() + "/graph";
    QDir().mkpath(folder);
    m_cert = folder + "/cert.pem";
    const QString key = folder + "/key.pem", portFile = folder + "/port-" + scenario;
    m_elsewhere = portFile + ".elsewhere";
    QFile::remove(portFile);
    QFile::remove(m_elsewhere);
    if (!QFile::exists(m_cert)) {
      QProcess openssl;
      openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                                "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                                "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                "-keyout", key, "-out", m_cert});
      openssl.waitForFinished(ScaledMs(60000));
    }
    m_server.start(pelinor::test::Python(), {PELINOR_SOURCE_DIR "/tests/exchange/graph_test_server.py", m_cert,
                               key, portFile, scenario, registered});
    // A loaded machine can take seconds to start Python.
    const QDeadlineTimer started(ScaledMs(30000));
    while (!QFile::exists(portFile) && m_server.state() != QProcess::NotRunning && !started.hasExpired())
      QThread::msleep(25);
    QFile file(portFile);
    if (file.open(QIODevice::ReadOnly)) m_port = file.readAll().toInt();
    AppSettings().WriteProfileString("Office365", "CaFile", m_cert);
    // The tenant registered Pelinor's public client for itself alone; a test of their absence clears
    // the settings.
    AppSettings().WriteProfileString("Office365", "ClientId", kPublicClientId);
    AppSettings().WriteProfileString("Office365", "Tenant", kPublicClientTenant);
    AppSettings().WriteProfileString("Office365", "MultiTenant", "0");
  }
  ~GraphServer() {
    m_server.kill();
    m_server.waitForFinished(5000);
  }
  QString Address() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_port); }
  int Port() const { return m_port; }
  QString CertPath() const { return m_cert; }
  // The stand-in's other origin, as the address of a service of its own.
  QString OtherAddress() const {
    QFile file(m_elsewhere.chopped(QStringLiteral("elsewhere").size()) + "other");
    return QStringLiteral("https://127.0.0.1:%1").arg(file.open(QIODevice::ReadOnly) ? file.readAll().toInt() : 0);
  }
  // How many tokens each grant gave (the stand-in's /stats).
  QJsonObject Grants() const {
    QProcess curl;
    curl.start("curl", {"-s", "--cacert", m_cert, Address() + "/stats"});
    curl.waitForFinished(ScaledMs(30000));
    return QJsonDocument::fromJson(curl.readAllStandardOutput()).object();
  }
  // Lets the stand-in's time pass by seconds (its tokens run out as they would by then).
  bool Advance(int seconds) const {
    QProcess curl;
    curl.start("curl", {"-s", "--cacert", m_cert, "--data", QStringLiteral("seconds=%1").arg(seconds), Address() + "/advance"});
    return curl.waitForFinished(ScaledMs(30000)) && curl.exitCode() == 0;
  }
  // Revokes every token the stand-in gave so far: it calls them inactive from now on; with
  // later, the tokens it gives from now on too.
  // atMailbox: not now, but as the mail server is first asked for that mailbox; holdCheck: from
  // then on the mail server's questions for any other mailbox are answered only after a minute
  // (Grants() counts them as checks_held).
  bool RevokeTokens(bool later = false, const QString& atMailbox = QString(), bool holdCheck = false) const {
    QProcess curl;
    curl.start("curl", {"-s", "--cacert", m_cert, "--data", QStringLiteral("later=%1").arg(later ? 1 : 0), "--data-urlencode",
                        "at_mailbox=" + atMailbox, "--data", QStringLiteral("hold_check=%1").arg(holdCheck ? 1 : 0),
                        Address() + "/revoke"});
    return curl.waitForFinished(ScaledMs(30000)) && curl.exitCode() == 0;
  }
  // The credentials the stand-in's other origin was given (see the redirect scenarios).
  QByteArray CredentialsSentElsewhere() const {
    QFile file(m_elsewhere);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

 private:
  QString m_cert;
  QString m_elsewhere;
  QProcess m_server;
  int m_port = 0;
};

// Plays the desktop's browser while it lives: each address the program opens through the UI
// hooks is followed to the stand-in's authorization endpoint, which consents at once and
// redirects to the program's loopback address. change may alter the address first.
class BrowserPlayer {
 public:
  explicit BrowserPlayer(const GraphServer& server, std::function<QString(QString)> change = {})
      : m_followed(TestUiHooks().ShellOpened().size()) {
    QObject::connect(&m_watch, &QTimer::timeout, [this, cert = server.CertPath(), change] {
      const QStringList opened = TestUiHooks().ShellOpened();
      if (opened.size() < m_followed) m_followed = 0;  // the hooks were reset
      for (; m_followed < opened.size(); ++m_followed)
        QProcess::startDetached("curl", {"-s", "-o", "/dev/null", "-L", "--max-redirs", "1", "--cacert",
                                         cert, change ? change(opened[m_followed]) : opened[m_followed]});
    });
    m_watch.start(10);
  }

 private:
  QTimer m_watch;
  qsizetype m_followed;
};

// An application's certificate file (RSA key and self-signed certificate, PEM) made in folder;
// the key is encrypted when a passphrase is given. Returns the file's path.
inline QString MakeApplicationCertificate(const QString& folder, const QString& name, const QString& passphrase = {}) {
  const QString key = folder + "/" + name + ".key", certificate = folder + "/" + name + ".crt";
  QProcess openssl;
  QStringList args = {"req", "-x509", "-newkey", "rsa:2048", "-days", "1", "-subj", "/CN=" + name,
                      "-keyout", key, "-out", certificate};
  args += passphrase.isEmpty() ? QStringList{"-nodes"} : QStringList{"-passout", "pass:" + passphrase};
  openssl.start("openssl", args);
  openssl.waitForFinished(ScaledMs(60000));
  QFile keyFile(key), certificateFile(certificate), both(folder + "/" + name + ".pem");
  if (!keyFile.open(QIODevice::ReadOnly) || !certificateFile.open(QIODevice::ReadOnly) ||
      !both.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return {};
  both.write(keyFile.readAll() + certificateFile.readAll());
  return both.fileName();
}

inline bool AnyFileHolds(const QString& folder, const QByteArray& secret) {
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile file(it.next());
    if (file.open(QIODevice::ReadOnly) && file.readAll().contains(secret)) return true;
  }
  return false;
}

}  // namespace pelinor::test
