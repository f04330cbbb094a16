#pragma once
// A DNS server of the test's own (dnsmasq) on loopback, answering only the records it is given.

#include <QProcess>
#include <QStringList>
#include <cstdint>

namespace pelinor::test {

class DnsServer {
 public:
  static bool Available();
  // Each record in dnsmasq's "--srv-host" form: "_service._proto.domain,target,port,priority,weight".
  explicit DnsServer(QStringList serviceRecords) : m_records(std::move(serviceRecords)) {}
  ~DnsServer();
  bool Start();
  std::uint16_t Port() const { return m_port; }
  // "127.0.0.1:port", as a resolver setting names it.
  QString Address() const;
  QString Output() { return QString::fromLocal8Bit(m_process.readAll()); }

 private:
  QStringList m_records;
  QProcess m_process;
  std::uint16_t m_port = 0;
};

}  // namespace pelinor::test
