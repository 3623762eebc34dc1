#include "control/sysop.h"

#include "control/chat.h"
#include "control/shell.h"
#include "display/log.h"
#include "display/status.h"
#include "door/caller.h"
#include "platform/halt.h"
#include "platform/keyboard.h"

char SysopKey() {
    char key = ReadKey();
    if (key != 0) return key;
    switch (static_cast<uint8_t>(ReadKey())) {
        case scanF6:  // take five minutes; no floor: the next wait ends the call
            callerInfo.minutesLeft = static_cast<int16_t>(callerInfo.minutesLeft - 5);
            DrawStatusLine(false);
            break;
        case scanF7:  // give five minutes
            callerInfo.minutesLeft = static_cast<int16_t>(callerInfo.minutesLeft + 5);
            DrawStatusLine(false);
            break;
        case scanF9:  // end the door; the exit procedure runs
            NoteCallEnd(CallEnd::EndedBySysop);
            Halt(0);
        case scanHome:
            helpMode = !helpMode;
            DrawStatusLine(true);
            break;
        case scanF10:  // a chat is not started inside itself
            if (!chatActive) Chat();
            break;
        case scanAltD:
            DosShell();
            break;
        default:  // arrows, F1 to F5, F8 and the rest are swallowed
            break;
    }
    return 0;
}
