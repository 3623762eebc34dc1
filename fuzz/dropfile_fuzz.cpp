// A drop-file reader under libFuzzer: the input becomes the drop file that a BBS left, and
// the reader runs on it as at start-up. It must end in a filled caller record or in its
// message, never in a crash, a sanitizer report or a fatal file error. DROPFILE_FORMAT
// (set by the build) picks the format; for PCBOARD.SYS the first 128 bytes are the file
// and the rest is USERS.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "door/config.h"
#include "door/dropfiles.h"
#include "platform/halt.h"
#include "platform/machine.h"
#include "scratch.h"
#include "wall/doorkit.h"

namespace {

struct Format {
    const char* fileName;  // as the BBS spells it on disk
    void (*reader)();
};

constexpr Format formats[] = {
    {"DOOR.SYS", ReadDoorSys},         {"DORINFO1.DEF", ReadDorinfo1Def},
    {"CALLINFO.BBS", ReadCallinfoBbs}, {"SFDOORS.DAT", ReadSfdoorsDat},
    {"PCBOARD.SYS", ReadPcboardSys},   {"CHAIN.TXT", ReadChainTxt},
    {"TRIBBS.SYS", ReadTribbsSys},     {"DOOR32.SYS", ReadDoor32Sys},
};

#ifndef DROPFILE_FORMAT
#error "DROPFILE_FORMAT selects the reader (0 to 7)"
#endif
static_assert(DROPFILE_FORMAT >= 0 && DROPFILE_FORMAT < 8);
constexpr const Format& format = formats[DROPFILE_FORMAT];
constexpr bool pcboard = format.reader == ReadPcboardSys;
constexpr std::size_t pcboardSize = 128;

// Once per process: the machine in test mode and files of its own. The console is not reset per
// input: a reader's messages only scroll it, and resetting it would cost more than the reader.
void StartOnce() {
    static bool done = false;
    if (done) return;
    EnterScratchDirectory();
    MachineTestMode();
    // COM1 counts as wired by the sysop, so a DOOR32.SYS handle is read but never becomes
    // the line: an input must not take over one of the fuzzer's own descriptors.
    SetPortsWiredByOption(1);
    done = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    StartOnce();
    ClearScratchFiles();
    if (SysMkdir("node", 0700) != 0) std::abort();
    char path[64];
    std::snprintf(path, sizeof path, "node/%s", format.fileName);
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string_view file = pcboard ? bytes.substr(0, pcboardSize) : bytes;
    if (!WriteScratchFile(path, file)) return 0;
    if (pcboard && !WriteScratchFile("node/USERS", bytes.substr(file.size()))) return 0;

    SetExitHandler(nullptr);
    ResetDoorKit();
    doorConfig.dropFilePath = MakeText("node\\");
    int code = RunProgram(format.reader);
    // Every way a reader ends is exit code 0: a fatal file error here is a fault.
    if (code != 0) std::abort();
    return 0;
}
