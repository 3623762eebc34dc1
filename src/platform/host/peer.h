// The in-process peer: a test's stand-in for the caller at the far end of a line, kept as one
// more transport. What the test feeds waits here for the door; what the door sends is kept
// here for the test to take; carrier and CTS are what the test sets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/host/lineoptions.h"

constexpr std::size_t peerInputSize = 65536;  // a test that feeds more at once is cut
constexpr std::size_t peerSentSize = 131072;  // the door's bytes no test took beyond it are dropped

// Each operation names the peer by its transport slot (0 to lineSlots - 1).

// --- the door's side: the transport operations -------------------------------------------------

// The caller is there: carrier and CTS up, nothing waiting either way.
void PeerOpen(int slot);
// Carrier down (the line closed or hung up); what waits stays.
void PeerClose(int slot);
// What the test fed: >0 bytes, 0 nothing now, -1 nothing and no carrier.
int PeerReceive(int slot, uint8_t* buffer, std::size_t size);
// Keeps the door's bytes for the test; takes them all, and counts what did not fit.
std::size_t PeerSend(int slot, const uint8_t* bytes, std::size_t size);
bool PeerCarrier(int slot);
bool PeerCts(int slot);
// Whether its bytes overrun a full receiver as a serial device's do, rather than wait.
bool PeerOverruns(int slot);

// --- the test's side ---------------------------------------------------------------------------

void PeerFeedAt(int slot, const uint8_t* bytes, std::size_t size);
// Everything the door sent since the last take, up to `capacity`.
std::size_t PeerTakeAt(int slot, uint8_t* out, std::size_t capacity);
void PeerSetCarrierAt(int slot, bool present);
void PeerSetCtsAt(int slot, bool clear);
void PeerSetOverrunsAt(int slot, bool overruns);
