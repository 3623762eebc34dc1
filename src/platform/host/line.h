// The caller's line: what is wired to each COM port's line side. Transports are a closed
// set: a kind and a switch.
#pragma once

#include <cstddef>
#include <cstdint>

enum class LineKind : uint8_t { None, Stdio, Fd, Listen, Connect, ConnectUnix, Device, Peer };

struct LineSpec {
    LineKind kind = LineKind::None;
    bool telnet = false;  // negotiate and strip telnet, double FFh on output
    int fd = -1;          // Fd
    char host[256] = {};  // Listen, Connect
    uint16_t port = 0;
    char path[4096] = {};  // ConnectUnix, Device
    // A default wiring (COMn to /dev/ttyS(n-1)): opened only when the door raises DTR on the
    // port, and a device that will not open leaves the port without a line.
    bool onDemand = false;
};

// "none", "stdio", "fd:N", "listen:HOST:PORT", "connect:HOST:PORT", "connect:unix:PATH" or a device
// path, each optionally followed by ",telnet" or ",raw" (telnet is on for listen: only).
// False, with a reason in `error`, when the text is none of them.
bool ParseLineSpec(const char* text, LineSpec& spec, char* error, std::size_t errorSize);

// Wires COMn (1-4) before the machine starts.
void WireLine(int com, const LineSpec& spec);
// Wires /dev/ttyS(n-1) to every COM port n that has no line, was not named by a machine
// option (bit n-1 of `wiredByOption`), and whose device exists.
void WireDefaultDevices(unsigned wiredByOption);
// Opens every wired line (a listen: line waits for its caller here; port 0 takes a free
// port, named in the waiting message). False on failure, with the reason written to standard
// error; what was opened is closed again. Several COM ports wired alike share one line: the
// first the door raises DTR on or sends through takes it, and the others have no line.
bool OpenLines();
// Flushes and closes every line; terminal modes and descriptor flags are restored.
void CloseLines();
// From a signal handler: terminal modes and descriptor flags of the lines restored, with
// async-signal-safe calls only.
void LineEmergencyRestore();

// --- the line side of one COM port (com 1-4) -----------------------------------------------
// Received bytes, after telnet decoding: >0 bytes, 0 nothing now, -1 closed (carrier gone).
int LineReceive(int com, uint8_t* buffer, std::size_t size);
// Queues bytes for the caller (telnet encoding applied); sent when flushed.
void LineSend(int com, const uint8_t* bytes, std::size_t size);
// Writes out what is queued.
void LineFlush(int com);
void LineFlushAll();
// Carrier (the line connected) and clear-to-send.
bool LineCarrier(int com);
bool LineCts(int com);
// What the UART's registers ask of a real line: speed, format, DTR and RTS.
void LineConfigure(int com, int32_t speed, uint8_t lcr, bool dtr, bool rts);
// Descriptors to wait on; returns how many were written to `fds`.
int LinePollFds(int* fds, int capacity);
// Drops carrier on every line (SIGHUP, SIGTERM).
void LineHangUpAll();

// --- the in-process peer, for tests ----------------------------------------------------------
void PeerFeed(int com, const uint8_t* bytes, std::size_t size);
// Everything the door sent since the last take.
std::size_t PeerTake(int com, uint8_t* out, std::size_t capacity);
void PeerSetCarrier(int com, bool present);
void PeerSetCts(int com, bool clear);
