// The post file fed any bytes: LoadPosts of whatever VNTREL.DAT holds either ends the
// program (a record cut short) or gives texts within their fields, and a post saved and
// removed on top of it leaves a file of exactly one record that reads back the same.
// The input is a flags byte, then the file's bytes: as they are when bit 0 is set, else
// repeated to a whole record and a few bytes more, so that short inputs reach every field.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/halt.h"
#include "scratch.h"

namespace {

uint8_t slot = 1;

bool WithinFields(const WallRecord& r) {
    for (int k = 0; k < wallSlots; ++k) {
        if (r.headers[k].length > headerMaximum || r.authors[k].length > authorMaximum ||
            r.dates[k].length > dateMaximum || r.times[k].length > timeMaximum) {
            return false;
        }
    }
    for (const Text& line : r.lines) {
        if (line.length > lineMaximum) return false;
    }
    return true;
}

void Change() {
    LoadPosts();
    if (!WithinFields(wallRecord)) std::abort();
    Text longText =
        MakeText("!F!a name longer than the field of seventy characters, so it is cut at seventy");
    AddPost(longText, longText, longText, Text{}, longText, Text{});
    RemoveSlot(slot);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnterScratchDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t flags = data[0];
    ++data;
    --size;
    static uint8_t file[wallRecordSize + 8];
    if ((flags & 1) == 0 && size > 0) {
        std::size_t length = wallRecordSize + (flags >> 1) % 8;
        for (std::size_t i = 0; i < length; ++i) file[i] = data[i % size];
        data = file;
        size = length;
    }
    ClearScratchFiles();
    if (!WriteScratchFile(postFileName,
                          std::string_view(reinterpret_cast<const char*>(data), size)))
        return 0;
    FreshDoor();
    slot = static_cast<uint8_t>(flags / 16 % 3 + 1);
    int code = RunProgram(Change);
    if (size < wallRecordSize) {
        if (code != 100) std::abort();  // a record cut short ends the program
        return 0;
    }
    if (code != 0) std::abort();
    // The file is one record again, and it reads back as the record in memory.
    std::size_t got = 0;
    const uint8_t* stored = ScratchFile(postFileName, got);
    static uint8_t expected[wallRecordSize];
    EncodeWallRecord(wallRecord, expected);
    if (stored == nullptr || got != wallRecordSize ||
        std::memcmp(stored, expected, wallRecordSize) != 0) {
        std::abort();
    }
    return 0;
}
