#pragma once
// The rule for a host typed by the user or read from the settings: exactly one host, so that
// what is judged (loopback or not, encrypted or not) is the host that is reached.

#include <QString>

// True when text names exactly one host: a DNS name (letters, digits, '-' and '_' in dotted
// labels), an IPv4 address or an IPv6 address, in brackets where a port follows. With
// allowPort, ":<1-65535>" may follow. Spaces, '/', ',' and every other character are refused.
bool IsSingleHost(const QString& text, bool allowPort = true);
