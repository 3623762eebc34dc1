#include "control/guard.h"

#include "control/probe.h"
#include "control/sysop.h"
#include "display/log.h"
#include "display/output.h"
#include "display/status.h"
#include "door/caller.h"
#include "door/calltime.h"
#include "link/serial.h"
#include "platform/clock.h"
#include "platform/halt.h"
#include "platform/keyboard.h"

namespace {

constexpr uint32_t endingPauseMs = 1000;  // the caller reads why the call ends

// The message of a step that ends the call; nullptr for every other step.
const char* EndingMessage(GuardStep step) {
    switch (step) {
        case GuardStep::EndForIdle:
            return "Keyboard input time has expired!";
        case GuardStep::EndForTime:
            return "Sorry, your time has expired!";
        case GuardStep::EndForCarrier:
            return "Loss of Carrier Detected!  Returning to BBS!";
        default:
            return nullptr;
    }
}

CallEnd ReasonFor(GuardStep step) {
    switch (step) {
        case GuardStep::EndForIdle:
            return CallEnd::IdleExpired;
        case GuardStep::EndForTime:
            return CallEnd::TimeExpired;
        default:
            return CallEnd::CarrierLost;
    }
}

[[noreturn]] void EndCall(GuardStep why) {
    // Noted before the message: a stop while the caller reads it ends a call already over.
    NoteCallEnd(ReasonFor(why));
    GotoXY(1, callerWindowRows);
    SetColor(14, 0);
    PrintLine(Text{});
    PrintLine(MakeText(EndingMessage(why)));
    // A caller who has hung up reads nothing: the line goes back to the BBS at once.
    if (why != GuardStep::EndForCarrier) Delay(endingPauseMs);
    Halt(0);
}

struct Wait {
    int32_t mark = 0;  // seconds of the day when the wait started or last redrew
    int idle = 0;      // idle rounds counted
};

bool Undecided(const GuardView& seen) {
    return NextGuardStep(seen) == GuardStep::KeepWaiting;
}

// One pass of the wait. Each look is taken only while the ones before it decided nothing:
// the keyboard, the modem lines and the clock are each an interrupt point.
GuardStep Pass(Wait& wait, bool remote) {
    GuardView seen;
    seen.remote = remote;
    seen.idleRounds = wait.idle;
    seen.localKey = KeyPressed();
    // A local caller has no line to look at.
    if (remote && Undecided(seen)) seen.byteWaiting = ByteWaiting();
    // On a socket or a pty a hang-up sends nothing: waiting for the next cycle would hold
    // the node for minutes, so carrier is watched on every pass.
    if (remote && Undecided(seen)) seen.carrier = CarrierDetected();
    if (Undecided(seen)) {
        seen.idlePastLimit = SecondsBetween(wait.mark, SecondsNow()) > idleLimitSeconds;
    }
    if (NextGuardStep(seen) == GuardStep::CountIdleRound) {
        DrawStatusLine(false);
        wait.mark = SecondsNow();
        seen.idleRounds = ++wait.idle;
        seen.idlePastLimit = false;
    }
    if (Undecided(seen)) seen.timeLeft = TimeLeft();
    GuardStep step = NextGuardStep(seen);
    if (EndingMessage(step) != nullptr) EndCall(step);
    return step;
}

}  // namespace

GuardStep NextGuardStep(const GuardView& seen) {
    // A local key wins over a waiting remote byte.
    if (seen.localKey) return GuardStep::SysopKey;
    if (seen.remote && seen.byteWaiting) return GuardStep::ReturnByte;
    if (seen.remote && !seen.carrier) return GuardStep::EndForCarrier;
    if (seen.idlePastLimit) return GuardStep::CountIdleRound;
    if (seen.idleRounds >= idleRoundLimit) return GuardStep::EndForIdle;
    if (seen.timeLeft < 1) return GuardStep::EndForTime;
    return GuardStep::KeepWaiting;
}

uint8_t GetKey() {
    for (;;) {
        Wait wait{SecondsNow(), 0};
        DrawStatusLine(false);
        bool remote = RemoteCaller();
        if (remote && !CarrierDetected()) EndCall(GuardStep::EndForCarrier);
        GuardStep step = GuardStep::KeepWaiting;
        while (step == GuardStep::KeepWaiting) step = Pass(wait, remote);
        if (step == GuardStep::ReturnByte) return ReceiveByte();
        auto key = static_cast<uint8_t>(SysopKey());
        if (key != 0) return key;
    }
}
