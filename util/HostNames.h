#pragma once
// The rule for a host typed by the user or read from the settings: exactly one host, so that
// what is judged (loopback or not, encrypted or not) is the host that is reached.

#include <QString>

// True when text names exactly one host: a DNS name (letters, digits, '-' and '_' in dotted
// labels, one trailing dot allowed), an IPv4 address or an IPv6 address, in brackets where a port
// follows. With allowPort, ":<1-65535>" may follow. Spaces, '/', ',' and every other character
// are refused.
bool IsSingleHost(const QString& text, bool allowPort = true);
// What is wrong with text as one host, said to the user in a sentence naming the text typed;
// empty where IsSingleHost holds.
QString SingleHostProblem(const QString& text, bool allowPort = true);
// The host as it is reached: a DNS name's trailing dot (the root, "example.test.") taken off.
QString WithoutRootDot(const QString& host);
