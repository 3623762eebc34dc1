// The serial port driver: one 8250/16550 UART on COM1 to COM4, reception by interrupt into
// a 1024-byte ring with RTS flow control, transmission polled with CTS and XON/XOFF flow
// control.
#pragma once

#include <cstdint>

#include "platform/text.h"

constexpr int16_t firstComPort = 1;  // COM1
constexpr int16_t lastComPort = 4;   // COM4
constexpr uint16_t rxRingSize = 1024;
// RTS goes down once the ring holds this many unread bytes, leaving room for a full 16-byte
// FIFO and what a modem sends before it sees RTS fall; it goes up again once the door has
// read the ring down to a quarter.
constexpr uint16_t ringHighWater = rxRingSize - 64;
constexpr uint16_t ringLowWater = rxRingSize / 4;
constexpr uint8_t xon = 0x11;
constexpr uint8_t xoff = 0x13;
constexpr int32_t sendBudgetTicks = 2160;  // about 119 seconds
constexpr uint8_t noByteWaiting = 255;     // what ReceiveByte gives with the ring empty
constexpr int16_t parityNone = 0;
constexpr int16_t parityEven = 1;
constexpr int16_t parityOdd = 2;

// --- the port ---------------------------------------------------------------------------------
// Port 1 to 4; anything else, or a port already open, opens nothing.
void OpenPort(int16_t port);
void ClosePort();
// Speed 0 (a local caller) sets nothing.
void SetBaud(int32_t speed);
// Data bits 5 to 8, parity none, even or odd, stop bits 1 or 2; others set nothing.
void SetDataFormat(int16_t dataBits, int16_t parity, int16_t stopBits);
// Both, only while the port is open.
void SetLine(int32_t speed, int16_t dataBits, int16_t parity, int16_t stopBits);
// Trigger level 1, 4, 8 or 14; anything else turns the FIFO off.
void SetFifo(int16_t level);

// --- the line -------------------------------------------------------------------------------
bool ByteWaiting();
// noByteWaiting when nothing is waiting.
uint8_t ReceiveByte();
bool CarrierDetected();
void SendByte(uint8_t byte);
void SendText(const Text& text);

// --- flow control of what the caller sends ---------------------------------------------------
enum class ByteFate { Stored, Swallowed };

struct FlowStep {
    bool txPaused = false;  // the transmitter's state after the byte
    ByteFate fate = ByteFate::Stored;
};

// One received byte. With XON/XOFF on, XOFF pauses the transmitter and XON lets it go on,
// and neither is kept; every other byte is stored and lets a paused transmitter go on too,
// so the state before the byte never matters. (A full ring still drops a stored byte.)
FlowStep FlowOnReceive(uint8_t byte, bool xonXoff);

// RTS after a change to the ring (`held` unread bytes) or to the transmitter, `up` before it:
// down at the high-water mark, up again at the low-water mark. Never down while an XOFF holds
// the transmitter: the XON that lets it go on comes behind whatever the caller sent since,
// and SendByte waits for it without a time limit (what the full ring cannot take is dropped).
bool RtsAfter(bool up, uint16_t held, bool txPaused);

// --- what tests look at ---------------------------------------------------------------------
struct DriverState {
    bool portOpen = false;
    uint16_t portBase = 0;
    uint8_t portVector = 0;
    uint8_t irqMask = 0;
    uint16_t picBase = 0;
    uint16_t slavePic = 0;
    uint16_t rxHead = 0;
    uint16_t rxTail = 0;
    bool txPaused = false;
};
DriverState SerialDriverState();
// Closed, ring empty, as at program start.
void ResetSerialDriver();
