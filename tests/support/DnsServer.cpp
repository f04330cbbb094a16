/*
 * Finds dnsmasq on PATH or in /usr/sbin and /sbin, then runs it in the foreground on a free
 * loopback port. It reads no configuration, resolv or hosts file and serves only the SRV records
 * it was given. The destructor stops a process that is still running.
 */
#include "tests/support/DnsServer.h"

#include "tests/support/LoopbackPort.h"

#include <QStandardPaths>
#include <chrono>

namespace pelinor::test {

namespace {
QString Dnsmasq() {
  return QStandardPaths::findExecutable(QStringLiteral("dnsmasq"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
}
}  // namespace

bool DnsServer::Available() { return !Dnsmasq().isEmpty(); }

DnsServer::~DnsServer() {
  if (m_process.state() != QProcess::NotRunning) StopServerProcess(m_process);
}

bool DnsServer::Start() {
  m_port = static_cast<std::uint16_t>(FreeLoopbackPort());
  // dnsmasq runs as the current account, falling back to root when USER is unset, and every option
  // is fixed except the port.
  QStringList args{QStringLiteral("--keep-in-foreground"), QStringLiteral("--conf-file=/dev/null"), QStringLiteral("--no-resolv"),
                   QStringLiteral("--no-hosts"), QStringLiteral("--bind-interfaces"), QStringLiteral("--listen-address=127.0.0.1"),
                   QStringLiteral("--port=%1").arg(m_port), QStringLiteral("--pid-file="),
                   QStringLiteral("--user=") + qEnvironmentVariable("USER", QStringLiteral("root"))};
  for (const QString& record : m_records) args << QStringLiteral("--srv-host=") + record;
  m_process.setProcessChannelMode(QProcess::MergedChannels);
  m_process.start(Dnsmasq(), args);
  // The result is what WaitForLoopbackPort reports for this port within ten seconds; dnsmasq's
  // merged output stays readable through Output().
  return WaitForLoopbackPort(m_port, std::chrono::seconds(10));
}

QString DnsServer::Address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

}  // namespace pelinor::test
