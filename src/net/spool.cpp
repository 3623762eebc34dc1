#include "net/spool.h"

#include <cstring>

#include "display/log.h"
#include "net/netfile.h"
#include "platform/clock.h"
#include "platform/halt.h"
#include "wall/posts.h"

namespace {

constexpr std::size_t attachBatch = 256;
constexpr char productName[] = "Vantrel 4.0";

struct SpoolState {
    Text logLines[logBlockLines];
    std::size_t logCount = 0;
    Text names[attachBatch];
    int linkOf[attachBatch] = {};
    char lines[attachBatch * (textCapacity + 2)] = {};
    uint8_t message[8192] = {};
    QueuedPacket packet;  // a saved post's, to one link
    DosFile file;
};
SpoolState spool;

void Check(int error) {
    if (error == dosOk) return;
    if (spool.file.handle >= 0) FileClose(spool.file);
    IoCheck(error);
}

Text Joined(std::string_view directory, const Text& name) {
    Text t = MakeText(directory);
    Append(t, '\\');
    Append(t, name);
    return t;
}

// The outbound's file for a link, without its extension: "OUTBOUND\00010064", another zone's
// "OUTBOUND.015\...", a point's "OUTBOUND\00010064.pnt\00000005".
Text OutboundBase(const NetAddress& to, bool makeDirectories) {
    Text base = netConfig.outbound;
    if (to.zone != netConfig.address.zone) {
        Append(base, '.');
        Append(base, HexText(to.zone, 3));
        if (makeDirectories) Check(DirectoryCreate(base));
    }
    Append(base, '\\');
    Append(base, HexText(to.net, 4));
    Append(base, HexText(to.node, 4));
    if (to.point != 0) {
        Append(base, ".pnt");
        if (makeDirectories) Check(DirectoryCreate(base));
        Append(base, "\\0000");
        Append(base, HexText(to.point, 4));
    }
    return base;
}

// The message's header fields and body for the newest post; SEEN-BY and PATH follow.
void PutPost(PacketWriter& w, const NetLink& link, const Text& msgid, const PacketStamp& stamp) {
    constexpr int newest = wallSlots - 1;
    NetMessage m;
    m.origin = NetNode{netConfig.address.net, netConfig.address.node};
    m.destination = NetNode{link.address.net, link.address.node};
    m.to = MakeText("All");
    m.from = LeftPart(wallRecord.authors[newest], messageNameRoom);
    m.subject = LeftPart(ShownHeader(wallRecord.headers[newest]), messageSubjectRoom);
    // The stamp the wall shows (03/07/97, 21:05) and the clock's seconds.
    const Text& date = wallRecord.dates[newest];
    const Text& time = wallRecord.times[newest];
    auto num = [](const Text& t, std::size_t at) {
        return t.length > at + 1 ? (t[at] - '0') * 10 + (t[at + 1] - '0') : 0;
    };
    int year = num(date, 6);
    m.dateTime = MessageDate(year < 80 ? 2000 + year : 1900 + year, num(date, 0), num(date, 3),
                             num(time, 0), num(time, 3), stamp.time.second);
    PutMessageStart(w, m);
    Text line = MakeText("AREA:");
    Append(line, netConfig.area);
    Append(line, '\r');
    PutText(w, line.View());
    line = MakeText("\x01MSGID: ");
    Append(line, msgid);
    Append(line, '\r');
    PutText(w, line.View());
    PutText(w, "\x01PID: ");
    PutText(w, productName);
    PutText(w, "\r\x01TZUTC: ");
    PutText(w, TzutcText(UtcOffsetMinutes()).View());
    PutText(w,
            "\r\x01"
            "CHRS: CP437 2\r");
    int last = 0;
    for (int i = 0; i < linesPerPost; ++i) {
        if (!wallRecord.lines[newest * linesPerPost + i].Empty()) last = i;
    }
    for (int i = 0; i <= last; ++i) {
        PutText(w, wallRecord.lines[newest * linesPerPost + i].View());
        PutText(w, "\r");
    }
    PutText(w, "--- ");
    PutText(w, productName);
    line = MakeText("\r * Origin: ");
    Append(line, LeftPart(netConfig.origin, 79 - 14 - 24));
    Append(line, " (");
    Append(line, AddressText(netConfig.address));
    Append(line, ")\r");
    PutText(w, line.View());
    NetNode seenBy[netLinkLimit + 1];
    std::size_t seenCount = 0;
    AddSortedNode(seenBy, seenCount, netLinkLimit + 1, m.origin);
    for (std::size_t i = 0; i < netConfig.linkCount; ++i) {
        const NetAddress& a = netConfig.links[i].address;
        if (a.point == 0 && a.zone == netConfig.address.zone) {
            AddSortedNode(seenBy, seenCount, netLinkLimit + 1, NetNode{a.net, a.node});
        }
    }
    PutMessageEnd(w, seenBy, seenCount, &m.origin, netConfig.address.point == 0 ? 1 : 0);
}

// A busy flag older than staleFlagSeconds, left by a process killed while it held it (binkd
// touches the flags of its sessions as they go on, and the door holds one for a moment):
// removed, true.
bool TakeStaleFlag(const Text& flag) {
    FileStamp stamp;
    if (StampOfPath(flag, stamp) != dosOk) return false;
    if (UtcSeconds() - stamp.modified[0] <= staleFlagSeconds) return false;
    if (FileDelete(flag) != dosOk) return false;
    Text line = MakeText("  Net: removed a busy flag left over 12 hours: ");
    Append(line, LeftPart(flag, 60));
    NetLog(line);
    return true;
}

}  // namespace

Text HexText(uint32_t value, int digits) {
    constexpr char hex[] = "0123456789abcdef";
    Text t;
    for (int i = digits - 1; i >= 0; --i) Append(t, hex[(value >> (4 * i)) & 0xF]);
    return t;
}

uint32_t Crc32(const void* bytes, std::size_t size, uint32_t crc) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= b[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void PrepareSpool() {
    Check(DirectoryCreate(MakeText(queueDirectory)));
    Check(DirectoryCreate(MakeText(spoolDirectory)));
}

uint32_t TakeSerials(uint32_t count) {
    static const Text name = MakeText(serialFileName);
    uint8_t bytes[4] = {};
    uint32_t last = 0;
    SearchRec found;
    if (FindFirst(name, faAnyFile, found) == dosOk) {
        Check(FileOpen(spool.file, name, FileMode::ReadWrite));
        std::size_t got = 0;
        Check(FileReadSome(spool.file, bytes, sizeof bytes, got));
        if (got == sizeof bytes) {
            last = static_cast<uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) |
                   static_cast<uint32_t>(bytes[3]) << 24;
        }
        Check(FileSeekRecord(spool.file, 0));
    } else {
        Check(FileCreate(spool.file, name));
    }
    auto now = static_cast<uint32_t>(UtcSeconds());
    uint32_t first = last + 1 > now ? last + 1 : now;
    uint32_t newLast = first + count - 1;
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(newLast >> (8 * i));
    Check(FileWrite(spool.file, bytes, sizeof bytes));
    Check(FileFlush(spool.file));
    Check(FileClose(spool.file));
    return first;
}

Text PacketFileName(uint32_t serial, std::string_view extension) {
    Text key = AddressText(netConfig.address, netConfig.domain);
    Append(key, ' ');
    Append(key, HexText(serial));
    Text name = HexText(Crc32(key.data, key.length));
    Append(name, extension);
    return name;
}

Text InQueue(const Text& name) {
    return Joined(queueDirectory, name);
}

PacketStamp PacketStampNow() {
    return PacketStamp{GetDate(), GetTime()};
}

void BeginQueuedPacket(QueuedPacket& p, std::size_t link, uint32_t serial,
                       const PacketStamp& stamp) {
    const NetLink& to = netConfig.links[link];
    p.name = PacketFileName(serial);
    Text temp = PacketFileName(serial, ".tmp");
    Check(FileCreateNew(p.file, InQueue(temp)));
    PacketHeader header;
    header.from = netConfig.address;
    header.to = to.address;
    header.year = stamp.date.year;
    header.month = stamp.date.month;
    header.day = stamp.date.day;
    header.hour = stamp.time.hour;
    header.minute = stamp.time.minute;
    header.second = stamp.time.second;
    SetPacketPassword(header, to.password);
    static_assert(packetHeaderSize <= queuedWriteBuffer);
    EncodePacketHeader(header, p.held);
    p.heldSize = packetHeaderSize;
    p.size = packetHeaderSize;
    p.open = true;
}

void AppendQueued(QueuedPacket& p, const uint8_t* bytes, std::size_t size) {
    if (p.heldSize + size > sizeof p.held) {
        Check(FileWrite(p.file, p.held, p.heldSize));
        p.heldSize = 0;
    }
    if (size > sizeof p.held) {
        Check(FileWrite(p.file, bytes, size));
    } else {
        std::memcpy(p.held + p.heldSize, bytes, size);
        p.heldSize += size;
    }
    p.size += size;
}

void FinishQueuedPacket(QueuedPacket& p) {
    const uint8_t end[2] = {0, 0};
    AppendQueued(p, end, sizeof end);
    Check(FileWrite(p.file, p.held, p.heldSize));
    p.heldSize = 0;
    Check(FileFlush(p.file));
    Check(FileClose(p.file));
    Text temp = p.name;
    temp.length = static_cast<uint8_t>(temp.length - 4);
    Append(temp, ".tmp");
    Check(FileRename(InQueue(temp), InQueue(p.name)));
    p.open = false;
}

void SyncQueue() {
    Check(SyncDirectoryOf(InQueue(MakeText("x"))));
}

void RemoveStaleQueueFiles() {
    SearchRec found;
    std::size_t count = 0;
    for (int e = FindFirst(InQueue(MakeText("*.tmp")), faAnyFile, found);
         e == dosOk && count < attachBatch; e = FindNext(found)) {
        spool.names[count++] = found.name;
    }
    for (std::size_t i = 0; i < count; ++i) FileDelete(InQueue(spool.names[i]));
}

void AttachQueued() {
    bool busy[netLinkLimit] = {};
    bool more = true;
    while (more) {
        more = false;
        SearchRec found;
        std::size_t count = 0;
        for (int e = FindFirst(InQueue(MakeText("*.vwp")), faAnyFile, found);
             e == dosOk && count < attachBatch; e = FindNext(found)) {
            spool.names[count++] = found.name;
        }
        // Each packet's link from its header; -1 for one that is none of ours.
        for (std::size_t i = 0; i < count; ++i) {
            uint8_t bytes[packetHeaderSize];
            PacketHeader header;
            Check(FileOpen(spool.file, InQueue(spool.names[i]), FileMode::Read));
            std::size_t got = 0;
            Check(FileReadSome(spool.file, bytes, sizeof bytes, got));
            Check(FileClose(spool.file));
            spool.linkOf[i] = DecodePacketHeader(bytes, got, header) ? FindLink(header.to) : -1;
        }
        std::size_t attached = 0;
        for (std::size_t link = 0; link < netConfig.linkCount; ++link) {
            std::size_t first = 0;
            while (first < count && spool.linkOf[first] != static_cast<int>(link)) ++first;
            if (first == count || busy[link]) continue;
            Text base = OutboundBase(netConfig.links[link].address, true);
            Text flag = base;
            Append(flag, ".bsy");
            DosFile bsy;
            if (FileCreateNew(bsy, flag) != dosOk &&
                !(TakeStaleFlag(flag) && FileCreateNew(bsy, flag) == dosOk)) {
                busy[link] = true;  // binkd works on the link: its packets wait for the next run
                continue;
            }
            FileClose(bsy);
            std::size_t size = 0;
            for (std::size_t i = first; i < count; ++i) {
                if (spool.linkOf[i] != static_cast<int>(link)) continue;
                Text spooled = Joined(spoolDirectory, spool.names[i]);
                Text full;
                if (!HostFullPath(spooled, full)) {
                    FileDelete(flag);
                    Check(NoteFileFailure(FileAction::Writing, spooled, dosPathNotFound));
                }
                spool.lines[size++] = '^';
                std::memcpy(spool.lines + size, full.data, full.length);
                size += full.length;
                spool.lines[size++] = '\n';
            }
            Text flo = base;
            Append(flo, ".flo");
            // The lines first, on disk, then the packets into their place: a stop between the
            // two leaves lines binkd passes over and packets still queued, to be attached again.
            Check(FileAppendCreating(spool.file, flo));
            Check(FileWrite(spool.file, spool.lines, size));
            Check(FileFlush(spool.file));
            Check(FileClose(spool.file));
            for (std::size_t i = first; i < count; ++i) {
                if (spool.linkOf[i] != static_cast<int>(link)) continue;
                Check(FileRename(InQueue(spool.names[i]), Joined(spoolDirectory, spool.names[i])));
                ++attached;
            }
            Check(FileDelete(flag));
        }
        // The moves on disk once for all: a move lost to a power cut leaves the packet queued,
        // and its line, naming a file not there, is passed over.
        if (attached > 0) {
            Check(SyncDirectoryOf(Joined(spoolDirectory, spool.names[0])));
            Check(SyncDirectoryOf(InQueue(spool.names[0])));
        }
        more = count == attachBatch && attached > 0;
    }
}

void NetLog(const Text& line) {
    spool.logLines[spool.logCount++] = line;
    if (spool.logCount == logBlockLines) FlushNetLog();
}

void FlushNetLog() {
    if (spool.logCount == 0) return;
    std::size_t count = spool.logCount;
    spool.logCount = 0;
    WriteLogLines(spool.logLines, count);
}

void ExportNewestPost() {
    if (!networkOn) return;
    LockPostFile();
    uint32_t serial = TakeSerials(static_cast<uint32_t>(1 + netConfig.linkCount));
    Text msgid = AddressText(netConfig.address, netConfig.domain);
    Append(msgid, ' ');
    Append(msgid, HexText(serial));
    PacketStamp stamp = PacketStampNow();
    for (std::size_t i = 0; i < netConfig.linkCount; ++i) {
        PacketWriter w{spool.message, sizeof spool.message};
        PutPost(w, netConfig.links[i], msgid, stamp);
        QueuedPacket& packet = spool.packet;
        BeginQueuedPacket(packet, i, serial + 1 + static_cast<uint32_t>(i), stamp);
        AppendQueued(packet, spool.message, w.used);
        FinishQueuedPacket(packet);
    }
    SyncQueue();
    UnlockPostFile();
    for (std::size_t i = 0; i < netConfig.linkCount; ++i) {
        Text line = MakeText("  Net: exported ");
        Append(line, msgid);
        Append(line, " to ");
        Append(line, AddressText(netConfig.links[i].address));
        NetLog(line);
    }
    FlushNetLog();
    AttachQueued();
    FlushNetLog();
}

void ResetSpool() {
    if (spool.file.handle >= 0) FileClose(spool.file);
    if (spool.packet.file.handle >= 0) FileClose(spool.packet.file);
    spool.packet.open = false;
    spool.packet.heldSize = 0;
    spool.logCount = 0;
}
