#pragma once

#include <QList>
#include <QStringView>

#include "redact/Finding.h"

// The detectors, one rule each over the text of one line (recognized words joined by spaces). Each
// appends what it finds to `found` and knows nothing of the others: they all run on every line, so
// that one that misses never hides what another finds. Each reads the line once, at most
// scan::kMaxLineLength characters of it.
namespace ivoreld
{

// name@example.org
void findEmailAddresses(QStringView line, QList<LineMatch> &found);
// +49 30 1234567, (555) 123-4567; a bare run of digits only after a label such as "Phone".
void findPhoneNumbers(QStringView line, QList<LineMatch> &found);
// 192.168.10.20, fe80::1ff:fe23:4567:890a; not version numbers.
void findIpAddresses(QStringView line, QList<LineMatch> &found);
// user:password@ in a link, and token=, key=, secret=, password= parameters.
void findUrlCredentials(QStringView line, QList<LineMatch> &found);
// 13 to 19 digits, grouped or not, that pass the Luhn check.
void findCardNumbers(QStringView line, QList<LineMatch> &found);
// International bank account numbers whose length fits their country and whose checksum holds.
void findIbans(QStringView line, QList<LineMatch> &found);
// Access keys and tokens whose shape a service gave them, JSON Web Tokens, private-key headers.
void findKnownKeys(QStringView line, QList<LineMatch> &found);
// A value after a label such as "Password:", "api_key=", "\"token\": ".
void findLabelledValues(QStringView line, QList<LineMatch> &found);
// Long strings that look generated rather than written; hex digests only as possible.
void findRandomStrings(QStringView line, QList<LineMatch> &found);

// Rules that look beyond one line.

// The cloud access key ids in the line, whose 40-character secret is usually shown beside them.
QList<LineMatch> findAccessKeyIds(QStringView line);
// 40-character secrets of the shape that goes with an access key id, for lines near one.
void findAccessKeySecrets(QStringView line, QList<LineMatch> &found);
// "-----END … PRIVATE KEY-----": where the body of a private key that a header began ends.
bool endsPrivateKey(QStringView line);

} // namespace ivoreld
