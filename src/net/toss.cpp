#include "net/toss.h"

#include <cstring>

#include "door/startup.h"
#include "net/netfile.h"
#include "net/packet.h"
#include "net/spool.h"
#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/halt.h"
#include "wall/codes.h"
#include "wall/posts.h"

namespace {

constexpr int64_t noTime = INT64_MIN;
constexpr std::size_t shownNameRoom = 40;  // of a file's name in a log line
constexpr std::size_t seenHeaderSize = 8;

struct WallPost {
    Text header;
    Text author;
    Text date;
    Text time;
    Text lines[linesPerPost];
    int64_t key = noTime;
};

struct TossState {
    uint8_t packet[inboundPacketLimit] = {};
    uint8_t rest[inboundPacketLimit + 16384] = {};  // a forwarded message after its fixed part
    uint64_t seen[seenLimit] = {};
    uint32_t seenCount = 0;
    uint32_t seenNext = 0;  // where the next hash goes once the list is full
    WallRecord wall;
    bool wallChanged = false;
    Text names[tossBatch];
    bool done[tossBatch] = {};
    QueuedPacket forward[netLinkLimit];
    PacketStamp stamp;  // the round's packets begun
    NetMessage message;
    DosFile file;
    SearchRec search;
};
TossState toss;

void Check(int error) {
    if (error == dosOk) return;
    if (toss.file.handle >= 0) FileClose(toss.file);
    IoCheck(error);
}

Text Joined(const Text& directory, const Text& name) {
    Text t = directory;
    Append(t, '\\');
    Append(t, name);
    return t;
}

// --- time
// -----------------------------------------------------------------------------------------

int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2 ? 1 : 0;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

Text Two(int value) {
    Text t;
    Append(t, static_cast<char>('0' + value / 10 % 10));
    Append(t, static_cast<char>('0' + value % 10));
    return t;
}

// The message's time as this board's local time: its date read, less its TZUTC (ours when it
// has none), plus our offset. A date that is none is taken as now.
void LocalStamp(const NetMessage& m, WallPost& post) {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int32_t here = UtcOffsetMinutes();
    int64_t minutes = 0;
    if (ParseMessageDate(m.dateTime, year, month, day, hour, minute, second)) {
        int32_t there = here;
        if (!ParseTzutc(m.tzutc, there)) there = here;
        minutes =
            DaysFromCivil(year, month, day) * 1440 + int64_t{hour} * 60 + minute - there + here;
    } else {
        DosDate date = GetDate();
        DosTime time = GetTime();
        minutes = DaysFromCivil(date.year, date.month, date.day) * 1440 + int64_t{time.hour} * 60 +
                  time.minute;
    }
    int64_t days = minutes >= 0 ? minutes / 1440 : (minutes - 1439) / 1440;
    int64_t ofDay = minutes - days * 1440;
    CivilFromDays(days, year, month, day);
    post.date = Two(month);
    Append(post.date, '/');
    Append(post.date, Two(day));
    Append(post.date, '/');
    Append(post.date, Two(year % 100));
    post.time = Two(static_cast<int>(ofDay / 60));
    Append(post.time, ':');
    Append(post.time, Two(static_cast<int>(ofDay % 60)));
    post.key = minutes;
}

// --- the seen list
// --------------------------------------------------------------------------------

uint64_t Fnv(uint64_t hash, const void* bytes, std::size_t size) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= b[i];
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// The MSGID, or for a message without one what it says and when.
uint64_t MessageKey(const NetMessage& m) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    if (!m.msgid.Empty()) return Fnv(hash, m.msgid.data, m.msgid.length);
    const uint8_t nul = 0;
    hash = Fnv(hash, m.from.data, m.from.length);
    hash = Fnv(hash, &nul, 1);
    hash = Fnv(hash, m.dateTime.data, m.dateTime.length);
    hash = Fnv(hash, &nul, 1);
    hash = Fnv(hash, m.subject.data, m.subject.length);
    hash = Fnv(hash, &nul, 1);
    return Fnv(hash, m.keptBody, m.keptBodySize);
}

bool Seen(uint64_t key) {
    for (uint32_t i = 0; i < toss.seenCount; ++i) {
        if (toss.seen[i] == key) return true;
    }
    return false;
}

void AddSeen(uint64_t key) {
    if (toss.seenCount < seenLimit) {
        toss.seen[toss.seenCount++] = key;
        return;
    }
    toss.seen[toss.seenNext] = key;  // the oldest goes
    toss.seenNext = static_cast<uint32_t>((toss.seenNext + 1) % seenLimit);
}

uint32_t Get32(const uint8_t* b) {
    return static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16) | static_cast<uint32_t>(b[3]) << 24;
}

void Put32(uint8_t* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

void LoadSeen() {
    static const Text name = MakeText(seenFileName);
    toss.seenCount = 0;
    toss.seenNext = 0;
    if (FindFirst(name, faAnyFile, toss.search) != dosOk) return;
    Check(FileOpen(toss.file, name, FileMode::Read));
    uint8_t header[seenHeaderSize] = {};
    std::size_t got = 0;
    Check(FileReadSome(toss.file, header, sizeof header, got));
    uint32_t count = got == sizeof header ? Get32(header) : 0;
    uint32_t next = got == sizeof header ? Get32(header + 4) : 0;
    if (count > seenLimit) count = 0;
    Check(FileReadSome(toss.file, toss.seen, count * sizeof(uint64_t), got));
    Check(FileClose(toss.file));
    toss.seenCount = static_cast<uint32_t>(got / sizeof(uint64_t));
    toss.seenNext = next < toss.seenCount ? next : 0;
}

void SaveSeen() {
    static const Text name = MakeText(seenFileName);
    static const Text replacement = MakeText(seenReplacement);
    int stale = FileDelete(replacement);
    if (stale != dosFileNotFound) Check(stale);
    Check(FileCreateNew(toss.file, replacement));
    uint8_t header[seenHeaderSize];
    Put32(header, toss.seenCount);
    Put32(header + 4, toss.seenNext);
    Check(FileWrite(toss.file, header, sizeof header));
    Check(FileWrite(toss.file, toss.seen, toss.seenCount * sizeof(uint64_t)));
    Check(FileFlush(toss.file));
    Check(FileClose(toss.file));
    Check(FileRename(replacement, name));
    Check(SyncDirectoryOf(name));
}

// --- the wall
// ---------------------------------------------------------------------------------------

WallPost PostAt(const WallRecord& r, int slot) {
    WallPost p;
    p.header = r.headers[slot];
    p.author = r.authors[slot];
    p.date = r.dates[slot];
    p.time = r.times[slot];
    for (int i = 0; i < linesPerPost; ++i) p.lines[i] = r.lines[slot * linesPerPost + i];
    p.key = WallTimeKey(p.date.data, p.date.length, p.time.data, p.time.length);
    return p;
}

void PutPostAt(WallRecord& r, int slot, const WallPost& p) {
    r.headers[slot] = p.header;
    r.authors[slot] = p.author;
    r.dates[slot] = p.date;
    r.times[slot] = p.time;
    for (int i = 0; i < linesPerPost; ++i) r.lines[slot * linesPerPost + i] = p.lines[i];
}

bool SamePost(const WallPost& a, const WallPost& b) {
    if (!(a.header == b.header && a.author == b.author && a.date == b.date && a.time == b.time)) {
        return false;
    }
    for (int i = 0; i < linesPerPost; ++i) {
        if (!(a.lines[i] == b.lines[i])) return false;
    }
    return true;
}

// The newest three in time order: the new post goes after every post not newer than it; on a
// full wall one older than the oldest is not shown. A post the wall holds already (a toss
// stopped after the wall was written, before the seen list was) is not put there again.
void PutOnWall(const WallPost& post) {
    WallPost posts[wallSlots + 1];
    int count = 0;
    for (int slot = 0; slot < wallSlots; ++slot) {
        if (toss.wall.headers[slot].Empty()) continue;
        posts[count] = PostAt(toss.wall, slot);
        if (SamePost(posts[count], post)) return;
        ++count;
    }
    int at = count;
    while (at > 0 && posts[at - 1].key > post.key) --at;
    if (count == wallSlots && at == 0) return;
    for (int i = count; i > at; --i) posts[i] = posts[i - 1];
    posts[at] = post;
    ++count;
    int first = count > wallSlots ? count - wallSlots : 0;
    WallRecord r;
    int slot = wallSlots - (count - first);
    for (int i = first; i < count; ++i) PutPostAt(r, slot++, posts[i]);
    toss.wall = r;
    toss.wallChanged = true;
}

// "Board B (21:1/101)": the name before the address.
Text BoardName(const Text& originLine) {
    std::string_view s = originLine.View();
    std::size_t open = s.rfind('(');
    if (open != std::string_view::npos) s = s.substr(0, open);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return TypableOnly(MakeText(s));
}

WallPost PostOf(const NetMessage& m) {
    WallPost post;
    Text name = TypableOnly(m.from);
    Text subject = TypableOnly(m.subject);
    bool ours = m.pid.View().starts_with("Vantrel");
    // A post of another wall keeps its emote; a message from elsewhere shows its writer.
    bool emote = ours && !subject.Empty() && !(subject == name);
    Text header = MakeText(emote ? emoteHeaderMark : plainHeaderMark);
    Append(header, emote ? subject : name);
    Text board = BoardName(m.originLine);
    if (!board.Empty() && header.length + 3u + board.length <= headerMaximum) {
        Append(header, " (");
        Append(header, board);
        Append(header, ')');
    }
    post.header = LeftPart(header, headerMaximum);
    post.author = LeftPart(name, authorMaximum);
    for (std::size_t i = 0; i < linesPerPost && i < m.lineCount; ++i) {
        post.lines[i] = LeftPart(TypableOnly(m.lines[i]), lineMaximum);
    }
    LocalStamp(m, post);
    return post;
}

// --- packets
// ------------------------------------------------------------------------------------------

Text ShownName(const Text& name) {
    return LeftPart(TypableOnly(name), shownNameRoom);
}

void SetAside(const Text& name, const Text& from, std::string_view why) {
    Text newName = PacketFileName(TakeSerials(1), setAsideExtension);
    Check(FileRename(Joined(netConfig.inbound, name), Joined(netConfig.inbound, newName)));
    Text line = MakeText("  Net: refused ");
    Append(line, ShownName(name));
    if (!from.Empty()) {
        Append(line, " from ");
        Append(line, from);
    }
    Append(line, ": ");
    Append(line, why);
    Append(line, "; set aside as ");
    Append(line, newName);
    NetLog(line);
}

bool ForUs(const NetAddress& to) {
    const NetAddress& me = netConfig.address;
    return (to.zone == 0 || to.zone == me.zone) && to.net == me.net && to.node == me.node &&
           to.point == me.point;
}

bool SameArea(const Text& a, const Text& b) {
    return UpperCase(a) == UpperCase(b);
}

NetNode Me() {
    return NetNode{netConfig.address.net, netConfig.address.node};
}

// A board of our zone that is no point: one SEEN-BY names.
bool Listed(const NetAddress& a) {
    return a.point == 0 && a.zone == netConfig.address.zone;
}

// This board's own post come back, or a message that passed here before.
bool Returned(const NetMessage& m) {
    Text mine = AddressText(netConfig.address, netConfig.domain);
    Append(mine, ' ');
    if (m.msgid.View().starts_with(mine.View())) return true;
    return netConfig.address.point == 0 && ContainsNode(m.path, m.pathCount, Me());
}

void Forward(const NetMessage& m, std::size_t source) {
    bool target[netLinkLimit] = {};
    std::size_t targets = 0;
    NetMessage& out = toss.message;  // its SEEN-BY and PATH grow in place
    for (std::size_t j = 0; j < netConfig.linkCount; ++j) {
        const NetAddress& a = netConfig.links[j].address;
        if (j == source) continue;
        if (Listed(a) && ContainsNode(m.seenBy, m.seenByCount, NetNode{a.net, a.node})) continue;
        target[j] = true;
        ++targets;
    }
    if (targets == 0) return;
    if (Listed(netConfig.address)) AddSortedNode(out.seenBy, out.seenByCount, seenByLimit, Me());
    for (std::size_t j = 0; j < netConfig.linkCount; ++j) {
        const NetAddress& a = netConfig.links[j].address;
        if (target[j] && Listed(a)) {
            AddSortedNode(out.seenBy, out.seenByCount, seenByLimit, NetNode{a.net, a.node});
        }
    }
    if (netConfig.address.point == 0 &&
        (out.pathCount == 0 || out.path[out.pathCount - 1].net != Me().net ||
         out.path[out.pathCount - 1].node != Me().node) &&
        out.pathCount < pathLimit) {
        out.path[out.pathCount++] = Me();
    }
    PacketWriter rest{toss.rest, sizeof toss.rest};
    PutBytes(rest, m.keptBody, m.keptBodySize);
    if (m.keptBodySize > 0 && m.keptBody[m.keptBodySize - 1] != '\r') PutText(rest, "\r");
    PutMessageEnd(rest, out.seenBy, out.seenByCount, out.path, out.pathCount);
    if (rest.overflow) return;
    NetMessage start;
    start.origin = Me();
    start.attribute = 0;
    start.dateTime = m.dateTime;
    start.to = m.to;
    start.from = m.from;
    start.subject = m.subject;
    uint8_t fixed[256];
    PacketWriter w{fixed, sizeof fixed};
    PutMessageStart(w, start);  // as long for every link: only the destination differs
    // The packets to begin, their serials taken at once.
    uint32_t needed = 0;
    for (std::size_t j = 0; j < netConfig.linkCount; ++j) {
        const QueuedPacket& q = toss.forward[j];
        if (target[j] && (!q.open || q.size + w.used + rest.used > queuedPacketLimit)) ++needed;
    }
    uint32_t serial = needed > 0 ? TakeSerials(needed) : 0;
    for (std::size_t j = 0; j < netConfig.linkCount; ++j) {
        if (!target[j]) continue;
        const NetAddress& a = netConfig.links[j].address;
        start.destination = NetNode{a.net, a.node};
        w.used = 0;
        PutMessageStart(w, start);
        QueuedPacket& q = toss.forward[j];
        if (q.open && q.size + w.used + rest.used > queuedPacketLimit) FinishQueuedPacket(q);
        if (!q.open) BeginQueuedPacket(q, j, serial++, toss.stamp);
        AppendQueued(q, fixed, w.used);
        AppendQueued(q, toss.rest, rest.used);
    }
    Text line = MakeText("  Net: forwarded ");
    Append(line, ShownName(m.msgid));
    Append(line, " to ");
    AppendNumber(line, static_cast<int32_t>(targets));
    Append(line, targets == 1 ? " link" : " links");
    NetLog(line);
}

void TossMessage(NetMessage& m, std::size_t source) {
    if (Returned(m)) return;
    uint64_t key = MessageKey(m);
    if (Seen(key)) return;
    PutOnWall(PostOf(m));
    AddSeen(key);
    Text line = MakeText("  Net: imported ");
    Append(line, m.msgid.Empty() ? MakeText("a message without MSGID") : ShownName(m.msgid));
    Append(line, " from ");
    Append(line, AddressText(netConfig.links[source].address));
    NetLog(line);
    Forward(m, source);
}

// True when the packet was taken (to be removed at the commit); a packet set aside is renamed.
bool TossPacket(const Text& name, uint32_t size) {
    if (size > inboundPacketLimit) {
        SetAside(name, Text{}, "over the size cap");
        return false;
    }
    Check(FileOpen(toss.file, Joined(netConfig.inbound, name), FileMode::Read));
    std::size_t got = 0;
    Check(FileReadSome(toss.file, toss.packet, inboundPacketLimit, got));
    uint8_t more = 0;
    std::size_t extra = 0;
    Check(FileReadSome(toss.file, &more, 1, extra));
    Check(FileClose(toss.file));
    if (extra != 0) {
        SetAside(name, Text{}, "over the size cap");
        return false;
    }
    PacketHeader header;
    PacketReader reader;
    if (!OpenPacket(reader, toss.packet, got, header)) {
        SetAside(name, Text{}, "not a packet");
        return false;
    }
    Text from = AddressText(header.from);
    if (!ForUs(header.to)) {
        SetAside(name, from, "not addressed to this board");
        return false;
    }
    int link = FindLink(header.from);
    if (link < 0) {
        SetAside(name, from, "unknown sender");
        return false;
    }
    if (!PasswordMatches(header, netConfig.links[link].password)) {
        SetAside(name, from, "wrong password");
        return false;
    }
    // Checked whole before anything of it is taken.
    PacketRead read = PacketRead::Message;
    while ((read = ReadPacketMessage(reader, toss.message)) == PacketRead::Message) {
        if (!SameArea(toss.message.area, netConfig.area)) {
            SetAside(name, from, "a message of another area");
            return false;
        }
    }
    if (read == PacketRead::Malformed) {
        SetAside(name, from, "malformed");
        return false;
    }
    OpenPacket(reader, toss.packet, got, header);
    while (ReadPacketMessage(reader, toss.message) == PacketRead::Message) {
        TossMessage(toss.message, static_cast<std::size_t>(link));
    }
    return true;
}

// The round's changes on disk in the order that loses nothing: the forwarded packets, the
// wall, the seen list, and only then the packets taken are removed. A stop before the seen
// list is written tosses the round again: the wall holds its posts already, and a link given
// a message twice passes over the second.
void Commit(std::size_t count) {
    bool forwarded = false;
    for (std::size_t j = 0; j < netConfig.linkCount; ++j) {
        if (toss.forward[j].open) {
            FinishQueuedPacket(toss.forward[j]);
            forwarded = true;
        }
    }
    if (forwarded) SyncQueue();
    if (toss.wallChanged) WritePostRecord(toss.wall);
    toss.wallChanged = false;
    SaveSeen();
    bool removed = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (!toss.done[i]) continue;
        Check(FileDelete(Joined(netConfig.inbound, toss.names[i])));
        removed = true;
    }
    if (removed) Check(SyncDirectoryOf(Joined(netConfig.inbound, MakeText("x"))));
    FlushNetLog();
}

bool TossRound() {
    static const Text pattern = MakeText("*.vwp");
    std::size_t count = 0;
    uint32_t sizes[tossBatch];
    for (int e = FindFirst(Joined(netConfig.inbound, pattern), faAnyFile, toss.search);
         e == dosOk && count < tossBatch; e = FindNext(toss.search)) {
        if ((toss.search.attr & faDirectory) != 0) continue;
        sizes[count] = toss.search.size;
        toss.names[count++] = toss.search.name;
    }
    if (count == 0) return false;
    LoadSeen();
    if (!ReadPostFile(toss.wall)) toss.wall = WallRecord{};
    toss.wallChanged = false;
    toss.stamp = PacketStampNow();
    for (std::size_t i = 0; i < count; ++i) toss.done[i] = TossPacket(toss.names[i], sizes[i]);
    Commit(count);
    return count == tossBatch;
}

}  // namespace

int64_t WallTimeKey(const char* date, std::size_t dateLength, const char* time,
                    std::size_t timeLength) {
    auto digits = [](const char* s, std::size_t at, int& value) {
        if (s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
        value = (s[at] - '0') * 10 + (s[at + 1] - '0');
        return true;
    };
    int month = 0;
    int day = 0;
    int year = 0;
    int hour = 0;
    int minute = 0;
    if (dateLength != 8 || timeLength != 5 || date[2] != '/' || date[5] != '/' || time[2] != ':' ||
        !digits(date, 0, month) || !digits(date, 3, day) || !digits(date, 6, year) ||
        !digits(time, 0, hour) || !digits(time, 3, minute)) {
        return noTime;
    }
    year += year < 80 ? 2000 : 1900;
    return DaysFromCivil(year, month, day) * 1440 + int64_t{hour} * 60 + minute;
}

void TossInbound() {
    if (!networkOn) return;
    LockPostFile();
    RemoveStaleQueueFiles();
    while (TossRound()) {
    }
    UnlockPostFile();
    AttachQueued();
    FlushNetLog();
}

void StartNetwork() {
    ReadNetworkFile();
    if (!networkOn) return;
    PrepareSpool();
    TossInbound();
}

void TossCommand() {
    ReadNetworkFile();
    if (!networkOn) StartupError(MakeText("No VNTREL.NET in this directory: nothing to toss."));
    PrepareSpool();
    TossInbound();
}

void ResetToss() {
    if (toss.file.handle >= 0) FileClose(toss.file);
    for (QueuedPacket& q : toss.forward) {
        if (q.open) FileClose(q.file);
        q = QueuedPacket{};
    }
    toss.wallChanged = false;
    toss.seenCount = 0;
    toss.seenNext = 0;
}
