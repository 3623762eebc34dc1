// The serial port driver: one 8250/16550 UART on COM1 to COM4.
#pragma once

#include <cstdint>

#include "platform/text.h"

// Opens nothing for a port outside 1 to 4.
void OpenPort(int16_t port);
void ClosePort();
// Speed, data bits (5 to 8), parity (0 none, 1 even, 2 odd), stop bits; nothing when no
// port is open.
void SetLine(int32_t speed, int16_t dataBits, int16_t parity, int16_t stopBits);
bool ByteWaiting();
// 255 when nothing is waiting.
uint8_t ReceiveByte();
// False when no port is open: with no line there is no one on it.
bool CarrierDetected();
void SendText(const Text& text);

// What SendText was given since the last ForgetSent (the line's recorder, for tests).
std::string_view SentToCaller();
void ForgetSent();
