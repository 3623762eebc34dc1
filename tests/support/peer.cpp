#include "support/peer.h"

#include <cstring>

#include "platform/line/line.h"
#include "platform/line/transport.h"

namespace {

struct Peer {
    bool carrier = false;
    bool cts = false;
    bool overruns = false;  // stands in for a serial device
    std::size_t inputStart = 0;
    std::size_t inputEnd = 0;
    std::size_t sentLength = 0;
    std::size_t dropped = 0;  // the door's bytes no test took before the record filled
};

// The buffers, apart from the records so that resetting a peer never copies them.
struct PeerBuffers {
    uint8_t input[peerInputSize];
    uint8_t sent[peerSentSize];
};

struct Peers {
    Peer peer[lineSlots];
    PeerBuffers buffers[lineSlots];
};
Peers peers;

bool ValidSlot(int slot) {
    return slot >= 0 && slot < lineSlots;
}

// --- the door's side: the transport's operations -----------------------------------------------

void PeerOpen(int slot) {
    if (!ValidSlot(slot)) return;
    peers.peer[slot] = Peer{};
    peers.peer[slot].carrier = true;
    peers.peer[slot].cts = true;
}

void PeerClose(int slot) {
    if (ValidSlot(slot)) peers.peer[slot].carrier = false;
}

int PeerReceive(int slot, uint8_t* buffer, std::size_t size) {
    if (!ValidSlot(slot)) return 0;
    Peer& p = peers.peer[slot];
    std::size_t waiting = p.inputEnd - p.inputStart;
    if (waiting == 0) return p.carrier ? 0 : -1;
    std::size_t n = waiting < size ? waiting : size;
    std::memcpy(buffer, peers.buffers[slot].input + p.inputStart, n);
    p.inputStart += n;
    if (p.inputStart == p.inputEnd) p.inputStart = p.inputEnd = 0;
    return static_cast<int>(n);
}

void PeerSend(int slot, const uint8_t* bytes, std::size_t size) {
    if (!ValidSlot(slot)) return;
    Peer& p = peers.peer[slot];
    std::size_t room = peerSentSize - p.sentLength;
    std::size_t n = size < room ? size : room;
    std::memcpy(peers.buffers[slot].sent + p.sentLength, bytes, n);
    p.sentLength += n;
    p.dropped += size - n;
}

bool PeerWaitsForRoom(int slot) {
    return !(ValidSlot(slot) && peers.peer[slot].overruns);
}

bool PeerCarrier(int slot) {
    return ValidSlot(slot) && peers.peer[slot].carrier;
}

bool PeerCts(int slot) {
    return ValidSlot(slot) && peers.peer[slot].cts;
}

const TransportMethods peerMethods = {PeerOpen,    PeerClose, PeerReceive,     PeerSend,
                                      PeerCarrier, PeerCts,   PeerWaitsForRoom};

}  // namespace

LineSpec PeerLine() {
    RegisterTransport(&peerMethods);
    LineSpec spec;
    spec.kind = LineKind::Registered;
    return spec;
}

// --- the test's side ---------------------------------------------------------------------------

void PeerFeed(int com, const uint8_t* bytes, std::size_t size) {
    int slot = LineRegisteredSlot(com);
    if (!ValidSlot(slot)) return;
    Peer& p = peers.peer[slot];
    PeerBuffers& b = peers.buffers[slot];
    if (p.inputStart > 0) {
        std::size_t waiting = p.inputEnd - p.inputStart;
        std::memmove(b.input, b.input + p.inputStart, waiting);
        p.inputStart = 0;
        p.inputEnd = waiting;
    }
    std::size_t room = peerInputSize - p.inputEnd;
    std::size_t n = size < room ? size : room;
    std::memcpy(b.input + p.inputEnd, bytes, n);
    p.inputEnd += n;
}

std::size_t PeerTake(int com, uint8_t* out, std::size_t capacity) {
    int slot = LineRegisteredSlot(com);
    if (!ValidSlot(slot)) return 0;
    Peer& p = peers.peer[slot];
    PeerBuffers& b = peers.buffers[slot];
    std::size_t n = p.sentLength < capacity ? p.sentLength : capacity;
    std::memcpy(out, b.sent, n);
    std::memmove(b.sent, b.sent + n, p.sentLength - n);
    p.sentLength -= n;
    return n;
}

void PeerSetOverruns(int com, bool overruns) {
    int slot = LineRegisteredSlot(com);
    if (ValidSlot(slot)) peers.peer[slot].overruns = overruns;
}

void PeerSetCarrier(int com, bool present) {
    int slot = LineRegisteredSlot(com);
    if (ValidSlot(slot)) peers.peer[slot].carrier = present;
}

void PeerSetCts(int com, bool clear) {
    int slot = LineRegisteredSlot(com);
    if (ValidSlot(slot)) peers.peer[slot].cts = clear;
}
