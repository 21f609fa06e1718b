#pragma once

// The values the window and the headless program start from, each written once. Here, in
// discovery/, because most are the scan's, and discovery may look down at protocol/ for
// the command port, while protocol/ knows nothing of scans.

#include "discovery/discovery_datagram.h" // DISCOVERY_SEND_PORT 5000, DISCOVERY_PORT 8082
#include "protocol/frame.h" // TCP_DEFAULT_PORT 6000

// First three numbers of the segment; requests go to its .255 address.
inline constexpr char DEFAULT_SUBNET[] = "10.10.10";
// Pause between the scan's cycles: a unit that stops answering shows offline within
// about two seconds. (The scanner's own default, when none is given, is 1.0 s.)
inline constexpr double SCAN_INTERVAL_S = 0.8;
// The new address of a single change and the first address of a batch.
inline constexpr char DEFAULT_NEW_IP[] = "10.10.10.101";
inline constexpr int DEFAULT_BATCH_COUNT = 10;
// A /24 segment has 254 addresses for units.
inline constexpr int BATCH_MAX_COUNT = 254;
