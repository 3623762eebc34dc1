#include "link/serial.h"

#include <cstring>

// The driver for the UART comes with the serial link. Until then no port opens and carrier
// reads as absent; what the door sends to a remote caller is kept here, so that the bytes
// a caller would receive can be checked.
namespace {
struct Driver {
    bool portOpen = false;
    char sent[8192] = {};
    std::size_t sentLength = 0;
};
Driver driver;
}  // namespace

void OpenPort(int16_t) {
    driver.portOpen = false;
}
void ClosePort() {
    driver.portOpen = false;
}
void SetLine(int32_t, int16_t, int16_t, int16_t) {}
bool ByteWaiting() {
    return false;
}
uint8_t ReceiveByte() {
    return 255;
}
bool CarrierDetected() {
    return driver.portOpen;
}

void SendText(const Text& text) {
    std::size_t room = sizeof driver.sent - driver.sentLength;
    std::size_t n = text.length < room ? text.length : room;
    std::memcpy(driver.sent + driver.sentLength, text.data, n);
    driver.sentLength += n;
}

std::string_view SentToCaller() {
    return {driver.sent, driver.sentLength};
}
void ForgetSent() {
    driver.sentLength = 0;
}
