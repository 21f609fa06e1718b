#pragma once

// Reading an address plan from the bytes of its file. The file comes from outside: it is
// only parsed, never run, and nothing in it becomes a path, a command or SQL.
//
// JSON when its first character (after a byte order mark and white space) is "[" or "{":
// an array of objects. Otherwise CSV (RFC 4180 quoting, CRLF or LF line ends), UTF-8 with
// or without a byte order mark, cells separated by commas or by semicolons (as spreadsheets
// in some locales save it), told apart by the header line. Keys: plan_keys().

#include "plan/address_plan.h"

#include <QByteArray>
#include <QStringList>

// serial_number, mac, ip, mask, gateway, remote_ip, remote_udp_port, label.
const QStringList &plan_keys();

// Every readable row, and a problem for every line that is not (with is_fatal problems
// when the plan cannot be read at all; rows are then empty).
AddressPlan parse_address_plan(const QByteArray &bytes);
