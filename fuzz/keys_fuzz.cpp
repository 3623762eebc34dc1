// The sysop's terminal input decoded into BIOS keys: any bytes, split anywhere, give the
// same keys as in one piece, and nothing is lost without a rule; with the built-in forms
// alone and with a key table whose strings shadow and extend them.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/sysop/keys.h"

namespace {

size_t Decode(const KeyTable& table, const uint8_t* data, size_t size, size_t split,
              DecodedKey* out, size_t capacity) {
    KeyDecoder decoder;
    size_t n = DecodeKeys(decoder, table, data, split, out, capacity);
    n += DecodeKeys(decoder, table, data + split, size - split, out + n, capacity - n);
    n += FlushPendingKeys(decoder, out + n, capacity - n);
    return n;
}

KeyTable MakeTable() {
    KeyTable table;
    const char* strings[] = {"\x1b[M", "\x1b[P", "\x1bOt", "\x1b[A9", "\x1b[[A", "\x1b[11~"};
    uint8_t scan = 0x3B;
    for (const char* s : strings) AddKeyString(table, s, scan++);
    return table;
}

void Check(const KeyTable& table, const uint8_t* data, size_t size) {
    static DecodedKey whole[8192], split[8192];
    size_t a = Decode(table, data, size, size, whole, 8192);
    size_t b = Decode(table, data, size, data[0] % size, split, 8192);
    if (a > size + 1 || a != b) std::abort();
    for (size_t i = 0; i < a; ++i) {
        if (whole[i].character != split[i].character || whole[i].scan != split[i].scan) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 4096) return 0;
    static const KeyTable builtInOnly{};
    static const KeyTable table = MakeTable();
    Check(builtInOnly, data, size);
    Check(table, data, size);
    return 0;
}
