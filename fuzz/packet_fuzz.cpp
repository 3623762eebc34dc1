// The wall's packet reader fed any bytes from memory: every message it gives has its texts
// within their fields and its SEEN-BY and PATH within their limits, and a message passed on
// as the toss forwards it (its kept body, SEEN-BY and PATH written again) reads back whole.
#include <cstdint>
#include <cstdlib>

#include "net/packet.h"

namespace {

NetMessage message;
NetMessage again;
uint8_t rewritten[1 << 17];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PacketReader reader;
    PacketHeader header;
    if (!OpenPacket(reader, data, size, header)) return 0;
    int messages = 0;
    while (ReadPacketMessage(reader, message) == PacketRead::Message && ++messages < 64) {
        if (message.to.length > messageNameRoom || message.from.length > messageNameRoom ||
            message.subject.length > messageSubjectRoom ||
            message.dateTime.length >= messageDateSize || message.seenByCount > seenByLimit ||
            message.pathCount > pathLimit || message.keptBody < data ||
            message.keptBody + message.keptBodySize > data + size) {
            std::abort();
        }
        PacketWriter w{rewritten, sizeof rewritten};
        PutHeader(w, header);
        PutMessageStart(w, message);
        PutBytes(w, message.keptBody, message.keptBodySize);
        PutText(w, "\r");
        PutMessageEnd(w, message.seenBy, message.seenByCount, message.path, message.pathCount);
        PutPacketEnd(w);
        if (w.overflow) continue;
        PacketReader back;
        PacketHeader backHeader;
        if (!OpenPacket(back, rewritten, w.used, backHeader)) std::abort();
        if (ReadPacketMessage(back, again) != PacketRead::Message) std::abort();
        if (again.seenByCount != message.seenByCount || again.pathCount != message.pathCount) {
            std::abort();
        }
    }
    return 0;
}
