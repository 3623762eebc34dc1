/*
 * Polls the line for the caller's bytes against the BIOS tick count; the ANSI probe sends its
 * request, then uses that timed wait for the answer and its tail.
 */
#include "control/probe.h"

#include "display/log.h"
#include "display/output.h"
#include "door/caller.h"
#include "link/serial.h"
#include "platform/clock.h"
#include "platform/halt.h"

namespace {

constexpr int32_t ticksPerSecond = 18;
constexpr uint8_t esc = 0x1B;
// A slow line gets longer for the terminal's answer to the ANSI probe.
constexpr int32_t slowLineBelow = 2400;
constexpr uint16_t slowLineAnswerSeconds = 6;
constexpr uint16_t answerSeconds = 3;

}  // namespace

int16_t WaitByte(uint16_t seconds) {
    int32_t budget = ticksPerSecond * static_cast<int32_t>(seconds);
    uint16_t last = BiosTicks();
    for (;;) {
        if (!CarrierDetected()) {
            NoteCallEnd(CallEnd::CarrierLost);
            Halt(0);
        }
        if (ByteWaiting()) return ReceiveByte();
        uint16_t now = BiosTicks();
        // Changes are counted, not differences, so the midnight reset costs one count; 3 seconds
        // are 54 changes.
        if (now != last) {
            last = now;
            if (--budget <= 0) return -1;
        }
    }
}

bool DetectAnsi() {
    if (!RemoteCaller()) return true;
    while (CarrierDetected() && ByteWaiting()) ReceiveByte();
    // A terminal without ANSI may show the request as four characters; the four backspace groups
    // wipe them.
    Print(MakeText("\x1B[6n\b \b\b \b\b \b\b \b"));
    int16_t answer =
        WaitByte(callerInfo.baudRate < slowLineBelow ? slowLineAnswerSeconds : answerSeconds);
    if (answer != esc) return false;
    // Swallows the rest of the answer until a second of silence, or it would pass for typed keys.
    while (CarrierDetected()) {
        if (WaitByte(1) == -1) break;
    }
    return true;
}
