#include "companions/mapi/imap/ImapTlsVersion.h"

#include <gnutls/gnutls.h>
#include <libetpan/libetpan.h>

// libetpan's TLS driver; its header declares it only inside libetpan's own build.
extern "C" mailstream_low_driver* mailstream_ssl_driver;

namespace mapi {

namespace {

// libetpan (built with GnuTLS) sets its own priorities on the session after any callback could
// change them, and keeps the session in its stream's private data: the socket, then the session.
struct LibetpanTlsData {
  int fd;
  gnutls_session_t session;
};

}  // namespace

QString TlsVersionProblem(mailstream* stream, const QString& endpoint) {
  mailstream_low* low = stream ? mailstream_get_low(stream) : nullptr;
  // The stream's driver may be wrapped; its descriptor call tells libetpan's TLS driver.
  const bool tls = low && low->driver && mailstream_ssl_driver &&
                   low->driver->mailstream_get_fd == mailstream_ssl_driver->mailstream_get_fd;
  const auto* data = tls ? static_cast<const LibetpanTlsData*>(low->data) : nullptr;
  if (!data || !data->session || gnutls_transport_get_int(data->session) != data->fd)
    return QStringLiteral("the TLS version agreed with the mail server %1 could not be told, so the password was not "
                          "sent")
        .arg(endpoint);
  const gnutls_protocol_t version = gnutls_protocol_get_version(data->session);
  switch (version) {
    case GNUTLS_SSL3:
    case GNUTLS_TLS1_0:
    case GNUTLS_TLS1_1: {
      const char* name = gnutls_protocol_get_name(version);
      return QStringLiteral("the mail server %1 offers only %2, and TLS 1.2 at least is needed to protect the password: "
                            "it was not sent. Ask the server's administrator to turn on TLS 1.2 or 1.3.")
          .arg(endpoint, QString::fromLatin1(name ? name : "an old TLS version"));
    }
    default:
      return {};
  }
}

}  // namespace mapi
