// VNTREL.NET: the board's place in the wall's network, read at start when the file is there.
#pragma once

#include <cstddef>

#include "net/packet.h"
#include "platform/text.h"

constexpr char netFileName[] = "VNTREL.NET";
constexpr std::size_t netLinkLimit = 255;

struct NetLink {
    NetAddress address;
    Text domain;
    Text password;  // at most 8 characters; never written to the log
};

struct NetConfig {
    NetAddress address;  // this board
    Text domain;
    Text area;      // the wall's area tag, compared without regard to case
    Text outbound;  // binkd's outbound for the address's zone
    Text inbound;   // where binkd puts what it receives
    Text origin;    // the origin line's text: the board's name
    NetLink links[netLinkLimit];
    std::size_t linkCount = 0;
};

extern NetConfig netConfig;
// VNTREL.NET was there at start and read: posts are exported and packets tossed.
extern bool networkOn;

// Reads VNTREL.NET when present (networkOn then set); every fault in it is a start-up error
// that names its line. Without the file nothing is done and nothing changes.
void ReadNetworkFile();
// The link whose address is `address` (its zone taken as ours when 0), or -1.
int FindLink(const NetAddress& address);
// Tests: no network, as at start.
void ResetNetwork();
