#include "control/guard.h"

#include "display/output.h"
#include "door/caller.h"
#include "link/serial.h"
#include "display/status.h"
#include "control/sysop.h"
#include "platform/clock.h"
#include "platform/halt.h"
#include "platform/keyboard.h"
#include "platform/pc.h"

namespace {

constexpr int32_t secondsPerDay = 86400;
constexpr int32_t idleLimitSeconds = 60;
constexpr int idleRounds = 3;
constexpr uint8_t esc = 0x1B;

int32_t SecondsOfDay(uint16_t hour, uint16_t minute, uint16_t second) {
    return hour * 3600 + minute * 60 + second;
}

int32_t Now() {
    DosTime t = GetTime();
    return SecondsOfDay(t.hour, t.minute, t.second);
}

// From a mark to now, both seconds of the day; a clock past midnight counts on.
int32_t Elapsed(int32_t mark, int32_t now) {
    return now >= mark ? now - mark : now + secondsPerDay - mark;
}

[[noreturn]] void EndCall(const char* message, bool pause) {
    GotoXY(1, 23);
    SetColor(14, 0);
    PrintLine(Text{});
    PrintLine(MakeText(message));
    if (pause) Delay(1000);
    Halt(0);
}

struct Wait {
    int32_t mark;
    int idle;
};

// The idle and time tests of one pass of the wait.
void Guard(Wait& wait) {
    if (Elapsed(wait.mark, Now()) > idleLimitSeconds) {
        DrawStatusLine(false);
        wait.mark = Now();
        if (++wait.idle >= idleRounds) EndCall("Keyboard input time has expired!", true);
    }
    if (TimeLeft() < 1) EndCall("Sorry, your time has expired!", true);
}

bool CarrierGone() { return !CarrierDetected(); }

}  // namespace

uint8_t GetKey() {
    for (;;) {
        Wait wait{Now(), 0};
        DrawStatusLine(false);
        bool remote = callerInfo.baudRate != 0;
        if (remote && CarrierGone()) EndCall("Loss of Carrier Detected!  Returning to BBS!", false);
        for (;;) {
            if (KeyPressed()) break;
            if (remote) {
                if (ByteWaiting()) return ReceiveByte();
                // On a socket or a pty a hang-up sends nothing: waiting for the next cycle
                // would hold the node for minutes, so carrier is watched on every pass.
                if (CarrierGone()) EndCall("Loss of Carrier Detected!  Returning to BBS!", false);
            }
            Guard(wait);
        }
        // A local key wins over a waiting remote byte.
        auto key = static_cast<uint8_t>(SysopKey());
        if (key != 0) return key;
    }
}

int16_t TimeOn() {
    const StartTime& start = callerInfo.startTime;
    int32_t elapsed = Elapsed(SecondsOfDay(start.hour, start.minute, start.second), Now());
    return static_cast<int16_t>(elapsed / 60);
}

int16_t TimeLeft() { return static_cast<int16_t>(callerInfo.minutesLeft - TimeOn()); }

int16_t WaitByte(uint16_t seconds) {
    int32_t budget = 18 * static_cast<int32_t>(seconds);
    uint16_t last = BiosTicks();
    for (;;) {
        if (!CarrierDetected()) Halt(0);
        if (ByteWaiting()) return ReceiveByte();
        uint16_t now = BiosTicks();
        if (now != last) {
            last = now;
            if (--budget <= 0) return -1;
        }
    }
}

bool DetectAnsi() {
    if (callerInfo.baudRate == 0) return true;
    while (CarrierDetected() && ByteWaiting()) ReceiveByte();
    Print(MakeText("\x1B[6n\b \b\b \b\b \b\b \b"));
    int16_t answer = WaitByte(callerInfo.baudRate < 2400 ? 6 : 3);
    if (answer != esc) return false;
    while (CarrierDetected()) {
        if (WaitByte(1) == -1) break;
    }
    return true;
}
