#pragma once
// What a contact holds beyond its names, as the vCard writer and the documents' header block
// read it: phone numbers, postal addresses and e-mail addresses.

#include "companions/mapi/objects/MapiMessage.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace mapi {

struct ContactPhone {
  QString number;
  QByteArray types;  // vCard TEL types: "WORK,VOICE", "CELL,VOICE", ...
  QString label;     // as a reader names it: "Business", "Mobile", ...
};

struct ContactAddress {
  QByteArray type;     // "WORK", "HOME", "OTHER"
  QString label;       // "Business", "Home", "Other"
  QStringList fields;  // as vCard's ADR: post box, extended, street, city, region, postal code, country
};

// Numbers that are not blank, in the order of the vCard writer.
QList<ContactPhone> PhonesOf(const MapiMessage& msg);
// Addresses with at least one field.
QList<ContactAddress> AddressesOf(const MapiMessage& msg);
// E-mail addresses 1 to 3, those that hold an "@".
QStringList EmailsOf(const MapiMessage& msg);

}  // namespace mapi
