// The sysop's terminal input decoded into BIOS keys: any bytes, split anywhere, give the
// same keys as in one piece, and nothing is lost without a rule.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/host/terminal.h"

namespace {
size_t Decode(const uint8_t* data, size_t size, size_t split, DecodedKey* out, size_t capacity) {
    KeyDecoder decoder;
    size_t n = DecodeKeys(decoder, data, split, out, capacity);
    n += DecodeKeys(decoder, data + split, size - split, out + n, capacity - n);
    n += FlushPendingKeys(decoder, out + n, capacity - n);
    return n;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 4096) return 0;
    static DecodedKey whole[8192], split[8192];
    size_t a = Decode(data, size, size, whole, 8192);
    size_t b = Decode(data, size, data[0] % size, split, 8192);
    if (a > size + 1 || a != b) std::abort();
    for (size_t i = 0; i < a; ++i) {
        if (whole[i].character != split[i].character || whole[i].scan != split[i].scan) {
            std::abort();
        }
    }
    return 0;
}
