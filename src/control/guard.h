// Guarded key input: the wait for a key from the local keyboard or the caller, with the
// idle, time and carrier checks that end a call, and the waits for the caller's bytes.
#pragma once

#include <cstdint>

#include "control/probe.h"  // WaitByte, DetectAnsi: the caller's bytes without the guard

constexpr int32_t idleLimitSeconds = 60;
constexpr int idleRoundLimit = 3;  // three rounds of a minute without a key end the call

// --- the next key ---------------------------------------------------------------------------
// The next key from the local keyboard or the caller. While it waits it refreshes the
// status line, hands the sysop's function keys to SysopKey, and ends the call when the
// caller has been idle three minutes, has no time left, or has lost carrier.
uint8_t GetKey();

// --- one pass of GetKey's wait ------------------------------------------------------------
// What a pass has seen. A pass looks at these in this order and stops at the first that
// decides; what it has not looked at keeps the value here, which decides nothing.
struct GuardView {
    bool localKey = false;       // a key is waiting at the local keyboard
    bool remote = false;         // RemoteCaller(): a caller on the line
    bool byteWaiting = false;    // the caller's byte is in the ring (remote only)
    bool carrier = true;         // the line still has its caller (remote only)
    bool idlePastLimit = false;  // more than a minute since the wait started or last redrew
    int idleRounds = 0;          // idle minutes counted in this wait
    int16_t timeLeft = 1;        // minutes; below 1 the caller's time is up
};

enum class GuardStep {
    SysopKey,        // hand the local key to SysopKey
    ReturnByte,      // return the caller's byte
    CountIdleRound,  // redraw the status line, start the next minute, count it
    EndForIdle,      // "Keyboard input time has expired!"
    EndForTime,      // "Sorry, your time has expired!"
    EndForCarrier,   // "Loss of Carrier Detected!  Returning to BBS!"
    KeepWaiting,
};

// The local key first, then the caller's byte, carrier, the idle minute, the idle rounds
// and the time left; none of them: keep waiting.
GuardStep NextGuardStep(const GuardView& seen);
