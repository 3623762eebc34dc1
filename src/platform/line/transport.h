// The transports under the caller's line: opening, reading, writing and closing one line of
// each kind, with descriptor flags and terminal modes given back as they were found. Each
// operation is one switch over the kind; a registered kind is answered by its table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/line/lineoptions.h"

// Each operation names the transport by its slot (0 to lineSlots - 1).

// --- a registered kind -------------------------------------------------------------------------

// The operations of a LineKind::Registered line, each given the slot: a transport that lives
// in the process (a test's in-process caller). It has no descriptor to wait on and is asked at
// every look; it always has room for what is sent, and never ends: its carrier comes and goes.
struct TransportMethods {
    // The caller is there: carrier and CTS up, nothing waiting either way.
    void (*open)(int slot) = nullptr;
    // Carrier down (the line closed or hung up); what waits stays.
    void (*close)(int slot) = nullptr;
    // >0 bytes, 0 nothing now, -1 nothing and no carrier.
    int (*receive)(int slot, uint8_t* buffer, std::size_t size) = nullptr;
    // Takes them all.
    void (*send)(int slot, const uint8_t* bytes, std::size_t size) = nullptr;
    bool (*carrier)(int slot) = nullptr;
    bool (*cts)(int slot) = nullptr;
    // Whether unread bytes wait until they are read, rather than overrun a full receiver as a
    // serial device's do.
    bool (*waitsForRoom)(int slot) = nullptr;
};
// The table every LineKind::Registered line is served by from now on, or nullptr: such a line
// is then no line. A table registered stays through every reset.
void RegisterTransport(const TransportMethods* methods);

// --- wiring and opening ------------------------------------------------------------------------

// A registered kind has no descriptor to wait for: it is up from the moment it is wired, so a
// test needs no OpenLines, and it is each port's own, never shared. Every other kind opens in
// OpenLines, or when the door first raises DTR on a default device.
bool TransportOpensWhenWired(LineKind kind);
// Whether `path` names a character device, one a default wiring can take.
bool TransportDeviceExists(const char* path);
// The slot as new for a line of `kind`, nothing open.
void TransportReset(int slot, LineKind kind);
// Opens `spec` in `slot`; false, with the reason written to standard error, when it will not
// open. A listen: line is only bound here, and then waits for TransportAccept.
bool TransportOpen(int slot, const LineSpec& spec);
// The listen: line bound and not yet answered: "Waiting for a caller on HOST:PORT", naming
// the port the system chose for port 0. Nullptr when none waits.
const char* TransportWaitingMessage();
// The slot of the listen: line that waits, or -1.
int TransportWaitingSlot();
// Waits for the caller of the listen: line in `slot`; false, with the reason written to
// standard error, on a failure or a signal that ends the door.
bool TransportAccept(int slot, const LineSpec& spec);
// Closes the transport; terminal modes and descriptor flags are restored. An ended line stays
// ended until it is opened again.
void TransportClose(int slot);
// From a signal handler: terminal modes and descriptor flags restored, with async-signal-safe
// calls only.
void TransportEmergencyRestore(int slot);

// --- the byte path -----------------------------------------------------------------------------

// What the other end sent: >0 bytes, 0 nothing now, -1 no carrier.
int TransportReceive(int slot, uint8_t* buffer, std::size_t size);
// What the transport takes now without waiting: >0 bytes, 0 none, -1 gone (ended).
long TransportSend(int slot, const uint8_t* bytes, std::size_t size);
// Waits up to `ms` for room to send; false when the line went meanwhile.
bool TransportAwaitRoom(int slot, int ms);
// Whether bytes sent now have anywhere to go: a registered line without carrier loses them at
// once.
bool TransportTakesBytes(int slot);

// --- the line's state --------------------------------------------------------------------------

// EOF, a read or write error, a hang-up: carrier gone for good. A registered line never ends;
// its carrier comes and goes as its table says.
bool TransportEnded(int slot);
// Carrier (DCD where the device reports modem lines) and clear-to-send.
bool TransportCarrier(int slot);
bool TransportCts(int slot);
// Both at one look: a socket, pipe or pty is connected and clear until it ends, and only a
// serial device with modem lines is asked.
struct ModemInputs {
    bool carrier = false;
    bool cts = true;
};
ModemInputs TransportModem(int slot);
// Speed, format, break, DTR and RTS as the UART asks; only a serial device has them.
void TransportConfigure(int slot, int32_t speed, uint8_t lcr, bool dtr, bool rts);
// Whether unread bytes wait in the transport until they are read (every kind but a serial
// device with modem lines, whose chip overruns as a UART's does).
bool TransportWaitsForRoom(int slot);
// The descriptor to wait on for input, or -1.
int TransportPollFd(int slot);
// Whether the transport tells of its input and its hang-up by itself (a watched descriptor
// without modem lines: a readiness signal, or the poll the machine sleeps in); else it is
// asked at every look.
bool TransportSignals(int slot);
// Drops carrier (SIGHUP, SIGTERM, a default device that would not open).
void TransportHangUp(int slot);
