// A drop-file reader under libFuzzer: the input becomes the drop file that a BBS left, and
// the reader runs on it as at start-up. It must end in a filled caller record or in its
// message, never in a crash, a sanitizer report or a fatal file error. DROPFILE_FORMAT
// (set by the build) picks the format; for PCBOARD.SYS the first 128 bytes are the file
// and the rest is the caller's record of USERS, at the place PCBOARD.SYS names.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
constexpr std::size_t usersRecordSize = 400;

// How many bytes of USERS come before the caller's record: the records before the one
// PCBOARD.SYS names at offset 23 (counting from 1). False when it names none, or one that
// would not fit in a file in memory with the record after it.
bool RecordPlace(std::string_view board, std::size_t recordSize, std::size_t& before) {
    before = 0;
    if (board.size() < 25) return false;
    std::size_t number = static_cast<uint8_t>(board[23]) |
                         static_cast<std::size_t>(static_cast<uint8_t>(board[24])) << 8;
    if (number == 0 || (number - 1) * usersRecordSize + recordSize > memoryFileCapacity) {
        return false;
    }
    before = (number - 1) * usersRecordSize;
    return true;
}

// USERS with the rest of the input as the record PCBOARD.SYS names, behind records of filler
// that differ from it where the reader takes a field, so a read of the wrong record shows.
// Laid out as it comes, the record would be there only for the one number in 65536 that
// names the first, and the reader would stop at its read error for nearly every input. A
// number of 0, or one past what a file in memory holds, leaves USERS as the rest alone: the
// reader meets its read error as before.
bool WriteUsers(std::string_view board, std::string_view record) {
    static char users[memoryFileCapacity];
    if (record.size() > sizeof users) return false;
    std::size_t before = 0;
    RecordPlace(board, record.size(), before);
    char filler = record.size() > 107 ? static_cast<char>(record[107] + 1) : '\0';
    std::memset(users, filler, before);
    std::memcpy(users + before, record.data(), record.size());
    return WriteScratchFile("node/USERS", std::string_view(users, before + record.size()));
}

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
    std::string_view record = bytes.substr(file.size());
    if (pcboard && !WriteUsers(file, record)) return 0;

    SetExitHandler(nullptr);
    ResetDoorKit();
    doorConfig.dropFilePath = MakeText("node\\");
    int code = RunProgram(format.reader);
    // Every way a reader ends is exit code 0: a fatal file error here is a fault.
    if (code != 0) std::abort();
    // Both files whole, the record where PCBOARD.SYS says: the caller comes from that record.
    std::size_t before = 0;
    if (pcboard && file.size() == pcboardSize && record.size() >= usersRecordSize &&
        RecordPlace(file, record.size(), before)) {
        if (callerInfo.securityLevel != static_cast<uint8_t>(record[107]) ||
            callerInfo.node != static_cast<uint8_t>(file[111])) {
            std::abort();
        }
    }
    return 0;
}
