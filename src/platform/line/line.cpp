#include "platform/line/line.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/cp437.h"
#include "platform/host/monotonic.h"
#include "platform/host/readiness.h"
#include "platform/line/telnet.h"
#include "platform/line/transport.h"

namespace {

constexpr int comCount = 4;
constexpr std::size_t outputSize = 16384;  // a full screen, FFh doubled, leaves in one write
// What the door sends after a wait (or first of all) goes out early once this much is queued,
// so that the caller's terminal starts drawing while the door composes the rest of the
// screen, which follows in one more write at the next wait. An echo stays one write.
constexpr std::size_t earlyFlushBytes = 64;
constexpr std::size_t readSize = 4096;  // one read from the transport
// The door's bytes for a UTF-8 caller are expanded this many at a time.
constexpr std::size_t utf8Piece = 256;
// A flush gives up on a line that has taken nothing for this long.
constexpr int64_t stallMs = 5000;

// One line in one transport slot. Several COM ports wired to the same one share it (--line=
// wires all four, the door opens one): the first port the door raises DTR on or sends
// through takes it, and the others then have no line.
struct Channel {
    LineSpec spec;
    unsigned users = 0;  // bit n: COM(n+1) is wired here
    int claimedBy = 0;   // the COM port that took a shared line; 0 while none has
    bool open = false;
    bool stalled = false;  // the last flush gave up: later ones do not wait
    TelnetState telnet;
    Utf8Decoder utf8;           // a caller's character split between two reads
    std::size_t heldStart = 0;  // decoded bytes the UART had no room for
    std::size_t heldEnd = 0;
    std::size_t outputLength = 0;
    std::size_t flushAt = earlyFlushBytes;  // the queue is written out at this length
};

// The last settings the UART asked of each COM port, applied when it takes its line.
struct PortSettings {
    bool known = false;
    int32_t speed = 0;
    uint8_t lcr = 0;
    bool dtr = false;
    bool rts = false;
    // Until the door first raises DTR the modem lines are what the BBS left, RTS up with them.
    bool dtrRaised = false;
};

// RTS down, as the door set it: the port wants no more bytes for now.
bool RtsLow(const PortSettings& s) {
    return s.dtrRaised && !s.rts;
}

// A channel's buffers, apart from its record so that resetting a channel never copies them.
struct Buffers {
    // One more than a read: the '?' of a UTF-8 character that the read before began and
    // this one cuts short.
    uint8_t held[readSize + 1];
    uint8_t raw[readSize];
    uint8_t plain[readSize];  // telnet-decoded bytes of a UTF-8 line, before the code page
    uint8_t output[outputSize];
};

struct Lines {
    Channel channel[lineSlots];
    int channelOf[comCount] = {-1, -1, -1, -1};  // per COM port, -1 for no line
    PortSettings settings[comCount];
    bool exitHookInstalled = false;
    unsigned served = 0;  // LinePortsServed
    // Per COM port, its channel when the port owns it, open and sending code page 437 as it
    // is: a byte from the UART goes straight to the queue. -1 otherwise.
    int direct[comCount] = {-1, -1, -1, -1};
    Buffers buffers[lineSlots];
};
Lines lines;

// --- small helpers -----------------------------------------------------------------------------

bool ValidCom(int com) {
    return com >= 1 && com <= comCount;
}

// A bit trick, not std::popcount: without -mpopcnt (not every x86-64 has it) that is a
// library call, and every access of the caller's line asks.
bool OneUser(const Channel& c) {
    return c.users != 0 && (c.users & (c.users - 1)) == 0;
}

// How COM `com` stands to its line.
enum class Access : uint8_t {
    None,     // not wired, or the line is another port's now
    Waiting,  // a shared line no port has taken yet: carrier shows, bytes wait
    Mine,
};

Access AccessOf(int com, Channel*& channel) {
    channel = nullptr;
    if (!ValidCom(com)) return Access::None;
    int index = lines.channelOf[com - 1];
    if (index < 0) return Access::None;
    Channel& c = lines.channel[index];
    channel = &c;
    if (c.claimedBy == com || (c.claimedBy == 0 && OneUser(c))) return Access::Mine;
    if (c.claimedBy != 0) {
        channel = nullptr;
        return Access::None;
    }
    return Access::Waiting;
}

// Whether the line in `index` holds its bytes: the port that reads it has RTS down, and its
// bytes can wait outside the door (a socket, a pty, a pipe, the peer as one). A serial device
// with modem lines is read as the chip reads it; its RTS is the device's own.
bool HeldByRts(const Channel& c, int index) {
    int reader = c.claimedBy;
    if (reader == 0 && OneUser(c)) reader = std::countr_zero(c.users) + 1;
    return reader != 0 && RtsLow(lines.settings[reader - 1]) && TransportWaitsForRoom(index);
}

// After anything that can change which ports have a line to serve.
void NoteServed() {
    unsigned served = 0;
    for (int com = 1; com <= comCount; ++com) {
        Channel* c = nullptr;
        Access access = AccessOf(com, c);
        if (access != Access::None && c->open) served |= 1u << (com - 1);
        bool direct = access == Access::Mine && c->open && !c->spec.utf8;
        lines.direct[com - 1] = direct ? lines.channelOf[com - 1] : -1;
    }
    lines.served = served;
    Attend();  // what the UART answers for a port may have changed with its line
}

void ApplySettings(const Channel& c, int index, const PortSettings& s) {
    if (c.open) TransportConfigure(index, s.speed, s.lcr, s.dtr, s.rts);
}

// COM `com` takes a shared line.
void Claim(int com, Channel& c) {
    c.claimedBy = com;
    NoteServed();
    if (lines.settings[com - 1].known) {
        ApplySettings(c, lines.channelOf[com - 1], lines.settings[com - 1]);
    }
}

// --- output ------------------------------------------------------------------------------------

// Writes out what is queued. A line that takes nothing for stallMs has its output
// dropped, and later flushes drop at once what it does not take until it takes a byte
// again: a caller who stopped reading costs the door one wait, not one per screen. A
// write error or a hang-up is carrier loss.
void Flush(Channel& c, int index) {
    if (c.outputLength == 0) return;
    if (!c.open || TransportEnded(index)) {
        c.outputLength = 0;
        return;
    }
    const uint8_t* output = lines.buffers[index].output;
    std::size_t done = 0;
    int64_t progress = MonotonicMs();
    while (done < c.outputLength) {
        long n = TransportSend(index, output + done, c.outputLength - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            c.stalled = false;
            progress = MonotonicMs();
            continue;
        }
        if (n < 0 || c.stalled) break;  // gone, or still not taking
        int64_t wait = stallMs - (MonotonicMs() - progress);
        if (wait <= 0) {
            c.stalled = true;
            break;
        }
        if (!TransportAwaitRoom(index, static_cast<int>(wait))) break;
    }
    c.outputLength = 0;
    c.flushAt = outputSize;  // the rest of this screen waits for the door to wait
}

// Room in the queue before its next write: up to the early write's length or a full queue.
std::size_t RoomBeforeFlush(const Channel& c) {
    return c.outputLength < c.flushAt ? c.flushAt - c.outputLength : 0;
}

// Appends bytes to the output queue as they are, flushing whenever it fills; many bytes at
// once leave in the same writes as one at a time would.
void QueueRaw(Channel& c, int index, const uint8_t* bytes, std::size_t size) {
    Buffers& b = lines.buffers[index];
    while (size > 0) {
        std::size_t room = RoomBeforeFlush(c);
        if (room == 0) {
            Flush(c, index);
            continue;
        }
        std::size_t n = size < room ? size : room;
        std::memcpy(b.output + c.outputLength, bytes, n);
        c.outputLength += n;
        bytes += n;
        size -= n;
        if (c.outputLength >= c.flushAt) Flush(c, index);
    }
}

// One byte at a time is how the UART sends: nearly always one that fits and needs no
// escaping, queued here. False, and nothing queued, for one that does not.
bool QueueOne(Channel& c, int index, uint8_t byte) {
    if (c.outputLength >= outputSize || (c.spec.telnet && byte == telnetIac)) return false;
    lines.buffers[index].output[c.outputLength++] = byte;
    if (c.outputLength >= c.flushAt) Flush(c, index);
    return true;
}

// Queues the bytes as they go on the wire: FFh doubled on a telnet line.
void QueueWire(Channel& c, int index, const uint8_t* bytes, std::size_t size) {
    if (size == 1 && QueueOne(c, index, bytes[0])) return;
    // A transmitter's FIFO full of bytes, the common case: it fits before the next write.
    if (!c.spec.telnet && size < RoomBeforeFlush(c)) {
        std::memcpy(lines.buffers[index].output + c.outputLength, bytes, size);
        c.outputLength += size;
        return;
    }
    if (!c.spec.telnet) {
        QueueRaw(c, index, bytes, size);
        return;
    }
    Buffers& b = lines.buffers[index];
    while (size > 0) {
        std::size_t consumed = 0;
        c.outputLength +=
            TelnetEncode(bytes, size, b.output + c.outputLength, RoomBeforeFlush(c), consumed);
        bytes += consumed;
        size -= consumed;
        if (size > 0) Flush(c, index);
    }
    if (c.outputLength >= c.flushAt) Flush(c, index);
}

// Queues UTF-8 as QueueRaw does, but never lets a write end inside a character: one the room
// before the next write cannot hold whole goes after that write. A host that decodes each
// write on its own would show a cut character as U+FFFD. UTF-8 holds no FFh, so a telnet line
// has nothing to double in it.
void QueueCharacters(Channel& c, int index, const uint8_t* bytes, std::size_t size) {
    constexpr uint8_t continuationMask = 0xC0;
    constexpr uint8_t continuation = 0x80;
    Buffers& b = lines.buffers[index];
    while (size > 0) {
        std::size_t room = RoomBeforeFlush(c);
        std::size_t n = size < room ? size : room;
        // Back to the start of the character the cut would fall in.
        if (n < size) {
            while (n > 0 && (bytes[n] & continuationMask) == continuation) --n;
        }
        std::memcpy(b.output + c.outputLength, bytes, n);
        c.outputLength += n;
        bytes += n;
        size -= n;
        // What is left does not fit before this write: the write goes now.
        if (c.outputLength >= c.flushAt || size > 0) Flush(c, index);
    }
}

// --- input -------------------------------------------------------------------------------------

// Telnet-decodes one read into `data`; the negotiation's answers are sent at once. Returns
// the data bytes.
std::size_t DecodeTelnet(Channel& c, int index, std::size_t size, uint8_t* data) {
    const uint8_t* raw = lines.buffers[index].raw;
    std::size_t consumed = 0;
    std::size_t length = 0;
    bool replied = false;
    while (consumed < size) {
        uint8_t reply[192];
        TelnetDecoded d = TelnetDecode(c.telnet, raw + consumed, size - consumed, data + length,
                                       reply, sizeof reply);
        consumed += d.consumed;
        length += d.data;
        if (d.reply > 0) {
            QueueRaw(c, index, reply, d.reply);
            replied = true;
        }
    }
    if (replied) Flush(c, index);
    return length;
}

// A UTF-8 caller's bytes as the code page's; a character the read cuts off waits in the
// channel for the next one. Returns the bytes written to `out`.
std::size_t DecodeUtf8(Channel& c, const uint8_t* in, std::size_t size, uint8_t* out) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < size; ++i) length += DecodeUtf8Byte(c.utf8, in[i], out + length);
    return length;
}

// Fills the held buffer from the transport, telnet-decoded and, on a UTF-8 line, turned into
// the code page. Returns false when the line is closed.
bool Refill(Channel& c, int index) {
    Buffers& b = lines.buffers[index];
    c.heldStart = c.heldEnd = 0;
    for (;;) {
        int n = TransportReceive(index, b.raw, readSize);
        if (n < 0) return false;
        if (n == 0) return true;
        std::size_t size = static_cast<std::size_t>(n);
        const uint8_t* data = b.raw;
        std::size_t length = size;
        if (c.spec.telnet) {
            uint8_t* decoded = c.spec.utf8 ? b.plain : b.held;
            length = DecodeTelnet(c, index, size, decoded);
            data = decoded;
        }
        if (c.spec.utf8) {
            length = DecodeUtf8(c, data, length, b.held);
        } else if (data != b.held) {
            std::memcpy(b.held, data, length);
        }
        c.heldEnd = length;
        // A read of commands only, or of the first bytes of a character: look again, the
        // data may be right behind them.
        if (c.heldEnd > 0 || size < readSize) return true;
    }
}

// --- channels ----------------------------------------------------------------------------------

void ResetChannel(Channel& c, int index, LineKind kind) {
    c = Channel{};
    TransportReset(index, kind);
}

// Opens the channel's transport (a listen: line only bound). A failed open still leaves the
// channel marked open, so that CloseChannel undoes what was done.
bool StartChannel(Channel& c, int index) {
    c.heldStart = c.heldEnd = 0;
    c.outputLength = 0;
    c.telnet = TelnetState{};
    c.utf8 = Utf8Decoder{};
    bool ok = TransportOpen(index, c.spec);
    c.open = true;
    NoteServed();
    return ok;
}

// A telnet line opens with the door's offers.
void Greet(Channel& c, int index) {
    if (!c.spec.telnet) return;
    uint8_t offers[telnetOpeningSize];
    QueueRaw(c, index, offers, TelnetOpening(c.telnet, offers));
    Flush(c, index);
}

void CloseChannel(Channel& c, int index) {
    Flush(c, index);
    TransportClose(index);
    c.open = false;
    NoteServed();
}

// Opens the wired lines from slot `first` on, stopping at a listen: line once it is bound.
bool OpenFrom(int first) {
    for (int i = first; i < lineSlots; ++i) {
        Channel& c = lines.channel[i];
        if (c.users == 0 || TransportOpensWhenWired(c.spec.kind) || c.open || c.spec.onDemand) {
            continue;
        }
        if (!StartChannel(c, i)) {
            CloseLines();
            return false;
        }
        if (TransportWaitingSlot() == i) return true;
        Greet(c, i);
    }
    return true;
}

void RestoreAtExit() {
    LineEmergencyRestore();
}

}  // namespace

// --- wiring and opening ------------------------------------------------------------------------

namespace {

// WireLine, before the ports served are known again.
void Wire(int com, const LineSpec& spec) {
    unsigned bit = 1u << (com - 1);
    int old = lines.channelOf[com - 1];
    if (old >= 0) {
        Channel& c = lines.channel[old];
        c.users &= ~bit;
        if (c.claimedBy == com) c.claimedBy = 0;
        if (c.users == 0) {
            if (c.open) CloseChannel(c, old);
            ResetChannel(c, old, LineKind::None);
        }
    }
    lines.channelOf[com - 1] = -1;
    lines.settings[com - 1] = PortSettings{};
    if (spec.kind == LineKind::None) return;
    // The same line wired to several ports is one line, but a registered one is each port's own
    // and is up as soon as it is wired.
    bool ownsIt = TransportOpensWhenWired(spec.kind);
    if (!ownsIt) {
        for (int i = 0; i < lineSlots; ++i) {
            Channel& c = lines.channel[i];
            if (c.users != 0 && SameLine(c.spec, spec)) {
                c.users |= bit;
                lines.channelOf[com - 1] = i;
                return;
            }
        }
    }
    for (int i = 0; i < lineSlots; ++i) {
        Channel& c = lines.channel[i];
        if (c.users != 0) continue;
        ResetChannel(c, i, spec.kind);
        c.spec = spec;
        c.users = bit;
        lines.channelOf[com - 1] = i;
        if (ownsIt) c.open = TransportOpen(i, spec);
        return;
    }
}

}  // namespace

void WireLine(int com, const LineSpec& spec) {
    if (!ValidCom(com)) return;
    Wire(com, spec);
    NoteServed();
}

bool WireLineNow(int com, const LineSpec& spec) {
    WireLine(com, spec);
    Channel* c = nullptr;
    if (AccessOf(com, c) == Access::None) return false;
    if (c->open) return true;  // a line another port already has open
    int index = lines.channelOf[com - 1];
    if (!StartChannel(*c, index)) {
        CloseChannel(*c, index);
        WireLine(com, LineSpec{});
        return false;
    }
    Greet(*c, index);
    return true;
}

void WireDefaultDevices(unsigned wiredByOption) {
    for (int com = 1; com <= comCount; ++com) {
        if (lines.channelOf[com - 1] >= 0 || (wiredByOption & (1u << (com - 1))) != 0) continue;
        LineSpec spec;
        spec.kind = LineKind::Device;
        spec.onDemand = true;
        std::snprintf(spec.path, sizeof spec.path, "/dev/ttyS%d", com - 1);
        if (!TransportDeviceExists(spec.path)) continue;
        WireLine(com, spec);
    }
}

bool PrepareLines() {
    if (!lines.exitHookInstalled) {
        std::atexit(RestoreAtExit);  // std::exit() on any path still gives the tty back
        lines.exitHookInstalled = true;
    }
    return OpenFrom(0);
}

const char* LineWaitingMessage() {
    return TransportWaitingMessage();
}

bool AcceptLines() {
    int index = TransportWaitingSlot();
    if (index < 0) return true;
    Channel& c = lines.channel[index];
    if (!TransportAccept(index, c.spec)) {
        CloseLines();
        return false;
    }
    Greet(c, index);
    return OpenFrom(index + 1);
}

bool OpenLines() {
    bool ok = PrepareLines();
    while (ok && LineWaitingMessage() != nullptr) ok = AcceptLines();
    return ok;
}

void CloseLines() {
    for (int i = 0; i < lineSlots; ++i) {
        Channel& c = lines.channel[i];
        if (c.open) CloseChannel(c, i);
        c.claimedBy = 0;
        c.stalled = false;
        TransportReset(i, c.spec.kind);  // no longer ended, DTR and break forgotten
    }
    NoteServed();
}

void LineEmergencyRestore() {
    for (int i = 0; i < lineSlots; ++i) {
        if (lines.channel[i].open) TransportEmergencyRestore(i);
    }
}

// --- the line side of one COM port -------------------------------------------------------------

int LineReceive(int com, uint8_t* buffer, std::size_t size) {
    Channel* c = nullptr;
    Access access = AccessOf(com, c);
    if (access == Access::None || !c->open) return 0;
    int index = lines.channelOf[com - 1];
    if (access == Access::Waiting) return TransportEnded(index) ? -1 : 0;
    if (size == 0 || HeldByRts(*c, index)) return 0;
    if (c->heldStart == c->heldEnd) {
        if (TransportEnded(index)) return -1;
        if (!Refill(*c, index)) return -1;
    }
    std::size_t held = c->heldEnd - c->heldStart;
    std::size_t n = held < size ? held : size;
    std::memcpy(buffer, lines.buffers[index].held + c->heldStart, n);
    c->heldStart += n;
    return static_cast<int>(n);
}

void LineSend(int com, const uint8_t* bytes, std::size_t size) {
    if (ValidCom(com) && lines.direct[com - 1] >= 0) {
        int index = lines.direct[com - 1];
        if (TransportTakesBytes(index)) QueueWire(lines.channel[index], index, bytes, size);
        return;
    }
    Channel* c = nullptr;
    Access access = AccessOf(com, c);
    if (access == Access::None || !c->open) return;
    if (access == Access::Waiting) Claim(com, *c);
    int index = lines.channelOf[com - 1];
    if (!TransportTakesBytes(index)) return;
    if (!c->spec.utf8) {
        QueueWire(*c, index, bytes, size);
        return;
    }
    while (size > 0) {
        uint8_t wire[utf8Piece * utf8GlyphLimit];
        std::size_t taken = size < utf8Piece ? size : utf8Piece;
        std::size_t length = 0;
        for (std::size_t i = 0; i < taken; ++i) length += Cp437ToUtf8(bytes[i], wire + length);
        QueueCharacters(*c, index, wire, length);
        bytes += taken;
        size -= taken;
    }
}

void LineFlush(int com) {
    Channel* c = nullptr;
    if (AccessOf(com, c) == Access::None) return;
    Flush(*c, lines.channelOf[com - 1]);
}

void LineFlushAll() {
    for (int i = 0; i < lineSlots; ++i) {
        Channel& c = lines.channel[i];
        Flush(c, i);
        c.flushAt = earlyFlushBytes;
    }
}

unsigned LinePortsServed() {
    return lines.served;
}

unsigned LinePortsToAsk() {
    unsigned ask = 0;
    for (int com = 1; com <= comCount; ++com) {
        if ((lines.served & (1u << (com - 1))) == 0) continue;
        int index = lines.channelOf[com - 1];
        const Channel& c = lines.channel[index];
        if (HeldByRts(c, index)) continue;  // nothing to ask until RTS goes up
        if (c.heldStart != c.heldEnd || !TransportSignals(index)) ask |= 1u << (com - 1);
    }
    return ask;
}

bool LineCarrier(int com) {
    Channel* c = nullptr;
    if (AccessOf(com, c) == Access::None || !c->open) return false;
    return TransportCarrier(lines.channelOf[com - 1]);
}

bool LineCts(int com) {
    Channel* c = nullptr;
    if (AccessOf(com, c) == Access::None || !c->open) return true;
    return TransportCts(lines.channelOf[com - 1]);
}

uint8_t LineModem(int com) {
    int index = ValidCom(com) ? lines.direct[com - 1] : -1;
    if (index < 0) {
        Channel* c = nullptr;
        if (AccessOf(com, c) == Access::None || !c->open) return lineCts;
        index = lines.channelOf[com - 1];
    }
    ModemInputs m = TransportModem(index);
    return static_cast<uint8_t>((m.carrier ? lineCarrier : 0) | (m.cts ? lineCts : 0));
}

void LineConfigure(int com, int32_t speed, uint8_t lcr, bool dtr, bool rts) {
    if (!ValidCom(com)) return;
    PortSettings& s = lines.settings[com - 1];
    bool wasLow = RtsLow(s);
    s = PortSettings{true, speed, lcr, dtr, rts, s.dtrRaised || dtr};
    // RTS up again: the line is read at the next interrupt point, its bytes having waited.
    if (wasLow && !RtsLow(s)) Attend();
    Channel* c = nullptr;
    Access access = AccessOf(com, c);
    if (access == Access::None) return;
    int index = lines.channelOf[com - 1];
    if (c->spec.onDemand && !c->open && !TransportEnded(index)) {
        // The default device opens when the door first raises DTR on it; one that will not
        // open is no line at all, as a COM port without a modem behind it.
        if (!dtr) return;
        if (!StartChannel(*c, index)) {
            CloseChannel(*c, index);
            TransportHangUp(index);
            return;
        }
        Greet(*c, index);
        access = AccessOf(com, c);
    }
    if (access == Access::Waiting) {
        if (!dtr) return;  // not this port's line until the door raises DTR on it
        Claim(com, *c);    // applies `s`
        return;
    }
    ApplySettings(*c, index, s);
}

int LinePollFds(int* fds, int capacity) {
    int count = 0;
    for (int i = 0; i < lineSlots; ++i) {
        if (count >= capacity) break;
        const Channel& c = lines.channel[i];
        if (!c.open || HeldByRts(c, i)) continue;
        // A shared line no port has taken is read by none (its bytes, or its end, wait for
        // the port that takes it): waited on, its input or its hang-up would wake every
        // sleep at once, and a pause would spin.
        if (c.claimedBy == 0 && !OneUser(c)) continue;
        int fd = TransportPollFd(i);
        if (fd >= 0) fds[count++] = fd;
    }
    return count;
}

void LineHangUpAll() {
    for (int i = 0; i < lineSlots; ++i) {
        Channel& c = lines.channel[i];
        if (c.users == 0) continue;
        TransportHangUp(i);
        c.outputLength = 0;
    }
}

// --- a registered transport's own side -------------------------------------------------------

int LineRegisteredSlot(int com) {
    if (!ValidCom(com)) return -1;
    int index = lines.channelOf[com - 1];
    if (index < 0 || lines.channel[index].spec.kind != LineKind::Registered) return -1;
    return index;
}
