// The 8250/16550 UART at COM1-COM4, named after the datasheet, with its line side wired to
// the caller's line through a table the machine fills.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int comPorts = 4;
// COMn's base port and standard IRQ at index n - 1.
constexpr uint16_t comBase[comPorts] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr int comIrq[comPorts] = {4, 3, 4, 3};

// Register offsets from the base.
constexpr uint16_t uartData = 0;  // RBR (read) / THR (write); DLL with DLAB
constexpr uint16_t uartIer = 1;   // DLM with DLAB
constexpr uint16_t uartIir = 2;   // IIR (read) / FCR (write)
constexpr uint16_t uartLcr = 3;
constexpr uint16_t uartMcr = 4;
constexpr uint16_t uartLsr = 5;
constexpr uint16_t uartMsr = 6;
constexpr uint16_t uartScratch = 7;

// Bits.
constexpr uint8_t ierReceivedData = 0x01;
constexpr uint8_t ierTransmitEmpty = 0x02;
constexpr uint8_t ierLineStatus = 0x04;
constexpr uint8_t ierModemStatus = 0x08;
constexpr uint8_t iirNoInterrupt = 0x01;
constexpr uint8_t iirModemStatus = 0x00;
constexpr uint8_t iirTransmitEmpty = 0x02;
constexpr uint8_t iirReceivedData = 0x04;
constexpr uint8_t iirLineStatus = 0x06;
constexpr uint8_t iirCharacterTimeout = 0x0C;
constexpr uint8_t iirFifosEnabled = 0xC0;
constexpr uint8_t fcrEnable = 0x01;
constexpr uint8_t fcrClearReceive = 0x02;
constexpr uint8_t fcrClearTransmit = 0x04;
constexpr uint8_t lcrDlab = 0x80;
constexpr uint8_t mcrDtr = 0x01;
constexpr uint8_t mcrRts = 0x02;
constexpr uint8_t mcrOut1 = 0x04;
constexpr uint8_t mcrOut2 = 0x08;  // gates the IRQ on PC boards
constexpr uint8_t mcrLoop = 0x10;
constexpr uint8_t lsrDataReady = 0x01;
constexpr uint8_t lsrOverrun = 0x02;
constexpr uint8_t lsrThrEmpty = 0x20;
constexpr uint8_t lsrTransmitterEmpty = 0x40;
constexpr uint8_t msrDeltaCts = 0x01;
constexpr uint8_t msrDeltaDsr = 0x02;
constexpr uint8_t msrDeltaDcd = 0x08;
constexpr uint8_t msrCts = 0x10;
constexpr uint8_t msrDsr = 0x20;
constexpr uint8_t msrRi = 0x40;
constexpr uint8_t msrDcd = 0x80;
constexpr int uartFifoSize = 16;

// The line side of the cards: what a UART asks of the caller's line, as the wires from its
// pins would. The machine fills it with the line's own calls; until then no port has a line.
struct UartLineSide {
    unsigned (*portsServed)() = nullptr;  // bit n-1: COMn has a line to service
    unsigned (*portsToAsk)() = nullptr;   // bit n-1: COMn's line must be asked, not told
    int (*receive)(int com, uint8_t* into, std::size_t size) = nullptr;  // -1: gone
    void (*send)(int com, const uint8_t* bytes, std::size_t size) = nullptr;
    uint8_t (*modem)(int com) = nullptr;  // uartLineCarrier and uartLineCts as the line has them
    void (*configure)(int com, int32_t speed, uint8_t lcr, bool dtr, bool rts) = nullptr;
};
// The bits `modem` answers with.
constexpr uint8_t uartLineCarrier = 0x01;
constexpr uint8_t uartLineCts = 0x02;
void UartWireLineSide(const UartLineSide& side);

// Maps the four UARTs on the port bus, in their power-on state.
void UartReset();

// At an interrupt point: the line's received bytes move into the receiver (as far as it
// has room), the modem lines are sampled, and the IRQ line is driven. Returns how many
// bytes arrived: the machine must not sleep on a byte in hand.
int UartService();
// Received bytes the door has read from RBR, all ports, counted from power-on: a handler that
// drains a receiver is at work, as a port written is.
uint32_t UartBytesRead();
// Whether a pass would change anything though no line signalled: bytes wait in a receiver
// below its trigger level (their time-out counts passes).
bool UartAwaitsService();

// The divisor, line control and modem control as last written (the line side needs them).
struct UartSettings {
    uint16_t divisor = 0;
    uint8_t lcr = 0;
    uint8_t mcr = 0;
};
UartSettings UartState(int com);  // COM1-COM4 as 1-4

// The IRQ a card's interrupt line is jumpered to (COM1-COM4 as 1-4): comIrq[com - 1] after
// UartReset. A sysop who gives the door another line has set the jumper to match.
void UartSetIrq(int com, int irq);
