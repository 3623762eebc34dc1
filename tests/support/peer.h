// The in-process peer: a test's stand-in for the caller at the far end of a line, registered
// with the machine as a transport of its own (LineKind::Registered, its table of operations).
// What the test feeds waits here for the door; what the door sends is kept here for the test
// to take; carrier and CTS are what the test sets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/line/lineoptions.h"

constexpr std::size_t peerInputSize = 65536;  // a test that feeds more at once is cut
constexpr std::size_t peerSentSize = 131072;  // the door's bytes no test took beyond it are dropped

// A line to the peer, to wire to a COM port (WireLine, WireLineNow; telnet and UTF-8 as the test
// sets them): the peer's operations registered, the kind set. It is up once wired.
LineSpec PeerLine();

// Each names the peer by the COM port (1-4) wired to it; a port wired to something else is
// left alone, and nothing is taken from it.
void PeerFeed(int com, const uint8_t* bytes, std::size_t size);
// Everything the door sent since the last take, up to `capacity`.
std::size_t PeerTake(int com, uint8_t* out, std::size_t capacity);
void PeerSetCarrier(int com, bool present);
// The peer as a serial device: what the port has no room for overruns instead of waiting.
void PeerSetOverruns(int com, bool overruns);
void PeerSetCts(int com, bool clear);
