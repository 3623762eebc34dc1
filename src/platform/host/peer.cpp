#include "platform/host/peer.h"

#include <cstring>

namespace {

struct Peer {
    bool carrier = false;
    bool cts = false;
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

Peer peers[lineSlots];
PeerBuffers peerBuffers[lineSlots];

bool ValidSlot(int slot) {
    return slot >= 0 && slot < lineSlots;
}

}  // namespace

// --- the door's side: the transport operations -------------------------------------------------

void PeerOpen(int slot) {
    if (!ValidSlot(slot)) return;
    peers[slot] = Peer{};
    peers[slot].carrier = true;
    peers[slot].cts = true;
}

void PeerClose(int slot) {
    if (ValidSlot(slot)) peers[slot].carrier = false;
}

int PeerReceive(int slot, uint8_t* buffer, std::size_t size) {
    if (!ValidSlot(slot)) return 0;
    Peer& p = peers[slot];
    std::size_t waiting = p.inputEnd - p.inputStart;
    if (waiting == 0) return p.carrier ? 0 : -1;
    std::size_t n = waiting < size ? waiting : size;
    std::memcpy(buffer, peerBuffers[slot].input + p.inputStart, n);
    p.inputStart += n;
    if (p.inputStart == p.inputEnd) p.inputStart = p.inputEnd = 0;
    return static_cast<int>(n);
}

std::size_t PeerSend(int slot, const uint8_t* bytes, std::size_t size) {
    if (!ValidSlot(slot)) return size;
    Peer& p = peers[slot];
    std::size_t room = peerSentSize - p.sentLength;
    std::size_t n = size < room ? size : room;
    std::memcpy(peerBuffers[slot].sent + p.sentLength, bytes, n);
    p.sentLength += n;
    p.dropped += size - n;
    return size;
}

bool PeerCarrier(int slot) {
    return ValidSlot(slot) && peers[slot].carrier;
}

bool PeerCts(int slot) {
    return ValidSlot(slot) && peers[slot].cts;
}

// --- the test's side ---------------------------------------------------------------------------

void PeerFeedAt(int slot, const uint8_t* bytes, std::size_t size) {
    if (!ValidSlot(slot)) return;
    Peer& p = peers[slot];
    PeerBuffers& b = peerBuffers[slot];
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

std::size_t PeerTakeAt(int slot, uint8_t* out, std::size_t capacity) {
    if (!ValidSlot(slot)) return 0;
    Peer& p = peers[slot];
    PeerBuffers& b = peerBuffers[slot];
    std::size_t n = p.sentLength < capacity ? p.sentLength : capacity;
    std::memcpy(out, b.sent, n);
    std::memmove(b.sent, b.sent + n, p.sentLength - n);
    p.sentLength -= n;
    return n;
}

void PeerSetCarrierAt(int slot, bool present) {
    if (ValidSlot(slot)) peers[slot].carrier = present;
}

void PeerSetCtsAt(int slot, bool clear) {
    if (ValidSlot(slot)) peers[slot].cts = clear;
}
