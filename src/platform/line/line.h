// The caller's line: what is wired to each COM port's line side, with telnet on the byte
// path, the output queue, carrier and CTS. The transports under it are in transport.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/line/lineoptions.h"

// --- wiring and opening ------------------------------------------------------------------------

// Wires COMn (1-4) before the machine starts.
void WireLine(int com, const LineSpec& spec);
// Wires COMn (1-4) after the lines were opened, and opens it at once. False, with the reason
// written to standard error, when it will not open: the port then has no line.
bool WireLineNow(int com, const LineSpec& spec);
// Wires /dev/ttyS(n-1) to every COM port n that has no line, was not named by a machine
// option (bit n-1 of `wiredByOption`), and whose device exists.
void WireDefaultDevices(unsigned wiredByOption);
// Opens the wired lines one after another up to the first listen: line, which is bound and
// then waits for AcceptLines (port 0 takes a free port, named in LineWaitingMessage). The
// signals that end the door are held back from the bind until the wait begins, so that one
// sent while the waiting message is shown still ends the wait. False on failure, with the
// reason written to standard error; what was opened is closed again. Several COM ports wired
// alike share one line: the first the door raises DTR on or sends through takes it, and the
// others have no line.
bool PrepareLines();
// While a listen: line waits: "Waiting for a caller on HOST:PORT", for the sysop and for
// whoever started the door. Nullptr when no line waits.
const char* LineWaitingMessage();
// Waits for the caller of the listen: line that waits, then opens the lines after it as
// PrepareLines does (up to the next listen: line). False as PrepareLines.
bool AcceptLines();
// PrepareLines and AcceptLines until every line is open, showing nothing while one waits.
bool OpenLines();
// Flushes and closes every line; terminal modes and descriptor flags are restored.
void CloseLines();
// From a signal handler: terminal modes and descriptor flags of the lines restored, with
// async-signal-safe calls only.
void LineEmergencyRestore();

// --- the line side of one COM port (com 1-4) ---------------------------------------------------

// The COM ports with a line to serve, bit n-1 for COMn: wired, open, and not a shared line
// another port took. Every other port's line answers as no line does (no bytes, no carrier,
// CTS clear, nothing held, nothing waits for room) and takes what is sent to it, so the
// UART need not ask it. Kept as wiring, opening, closing and claiming change.
unsigned LinePortsServed();
// Of those, the ports whose line must be asked at a look rather than waited for: it holds
// decoded bytes the UART had no room for, or it does not signal its input and hang-up by
// itself (a file, a serial device's modem lines, a registered transport).
unsigned LinePortsToAsk();

// Received bytes, after telnet decoding and, on a UTF-8 line, in the code page: >0 bytes, 0
// nothing now, -1 closed (carrier gone).
int LineReceive(int com, uint8_t* buffer, std::size_t size);
// Queues bytes for the caller (as UTF-8 on a UTF-8 line, no write ending inside a character,
// then telnet-encoded); sent when
// flushed.
void LineSend(int com, const uint8_t* bytes, std::size_t size);
// Writes out what is queued. LineFlushAll is the machine's flush when the door waits: the
// first 64 bytes the door sends after it (or first of all) leave at once, the rest at the
// next one.
void LineFlush(int com);
void LineFlushAll();
// Carrier (the line connected) and clear-to-send.
bool LineCarrier(int com);
bool LineCts(int com);
// Both at one look, as the bits below: a socket's or a pty's are known without asking.
constexpr uint8_t lineCarrier = 0x01;
constexpr uint8_t lineCts = 0x02;
uint8_t LineModem(int com);
// What the UART's registers ask of a line: speed, format, DTR and RTS. Once the door has
// raised DTR, RTS down holds a line whose bytes can wait outside the door (a socket, a pty, a
// pipe, the peer as one): it hands over nothing, is not asked and is not waited on until RTS
// goes up, so a paste longer than the door's ring waits there rather than being cut. A
// serial device with modem lines gets its RTS set, and is read as the chip reads it.
void LineConfigure(int com, int32_t speed, uint8_t lcr, bool dtr, bool rts);
// Descriptors to wait on: the open lines a port reads and wants bytes from (neither one held
// by RTS nor a shared one no port has taken yet; a line that has ended has none). Returns how many
// were written to `fds`.
int LinePollFds(int* fds, int capacity);
// Drops carrier on every line (SIGHUP, SIGTERM).
void LineHangUpAll();

// --- a registered transport's own side -------------------------------------------------------

// The transport slot of COM `com`'s line when it is a registered one (LineKind::Registered),
// the slot its table's operations are given; else -1.
int LineRegisteredSlot(int com);
