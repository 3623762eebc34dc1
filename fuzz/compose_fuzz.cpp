// The composer and the save dialog fed any keys by a remote caller: the door never ends
// but by its own rules, a post holds only printable bytes within its 75 columns, and a
// saved post is stored as typed. The input is a settings byte (fill character, anonymity,
// emotes), then the caller's keys; Enters are appended so that every dialog comes to an end.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "door/config.h"
#include "link/serial.h"
#include "platform/halt.h"
#include "platform/line/line.h"
#include "platform/machine.h"
#include "scratch.h"
#include "support/peer.h"

namespace {

PostDraft draft;

void Compose() {
    draft = EnterPost();
    FinishPost(draft);
}

bool Clean(const Text& line) {
    if (line.length > postLineWidth) return false;
    for (std::size_t i = 0; i < line.length; ++i) {
        auto c = static_cast<uint8_t>(line[i]);
        if (c < 0x20 || c == 0x7F || c == 0xFF) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnterScratchDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 900) return 0;
    uint8_t settings = data[0];
    ClearScratchFiles();
    WriteScratchFile(
        "VNTREL.STR",
        "~18\r\n`%<\r\n~40\r\n`8<\r\n~19\r\nSave?<\r\n~22\r\n|S<\r\n~ENTERSCREEN\r\nWrite.\r\n~"
        "END\r\n");
    WriteScratchFile("VNTREL.EMO", "; emotes\r\n\r\nwaves\r\n;\r\nsmiles at the sysop\r\n");
    FreshDoor();
    draft = PostDraft{};
    // The keys are all there before the door runs and are read in key waits, which service
    // the line at once: the run-time pace loses none and sends each byte for less.
    ServiceLineAtEveryPoint(false);
    LineSpec peer = PeerLine();
    WireLine(1, peer);
    PeerSetCarrier(1, true);
    PeerSetCts(1, true);
    callerInfo.baudRate = 38400;
    callerInfo.comPort = 1;
    callerInfo.userName = MakeText("Gil Tanner");
    OpenPort(1);
    SetLine(38400, 8, 0, 1);
    doorConfig.fieldFillChar = (settings & 1) != 0 ? '.' : '\0';
    doorConfig.anonymousAllowed = (settings & 2) != 0 ? 'Y' : 'N';
    doorConfig.emotesEnabled = (settings & 4) != 0 ? 'Y' : 'N';
    doorConfig.anonymousName = MakeText("A Quiet Stranger");
    PeerFeed(1, data + 1, size - 1);
    static const uint8_t enters[16] = {'\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r',
                                       '\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r'};
    PeerFeed(1, enters, sizeof enters);
    if (RunProgram(Compose) != 0) std::abort();
    for (const Text& line : draft.typedLines) {
        if (!Clean(line)) std::abort();
    }
    if (draft.postCancelled && !draft.typedLines[0].Empty()) std::abort();
    std::size_t got = 0;
    const uint8_t* stored = ScratchFile(postFileName, got);
    if (stored == nullptr) return 0;  // cancelled, or not saved
    if (got != wallRecordSize || draft.postCancelled) std::abort();
    WallRecord record;
    DecodeWallRecord(stored, record);
    for (int i = 0; i < postLineCount; ++i) {
        if (!(record.lines[(wallSlots - 1) * linesPerPost + i] == draft.typedLines[i]))
            std::abort();
    }
    return 0;
}
