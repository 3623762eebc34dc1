#include "net/packet.h"

#include <cstring>

namespace {

constexpr char cr = '\r';
constexpr char lf = '\n';
constexpr char kludgeMark = '\x01';
constexpr uint16_t messageType = 2;
constexpr std::size_t messageFixedSize = 14 + messageDateSize;
constexpr std::size_t nodeLineWidth = 79;  // a SEEN-BY or PATH line, its CR not counted
constexpr uint8_t revisionMajor = 4;
constexpr uint16_t pointNet = 0xFFFF;
constexpr std::size_t domainRoom = 8;

constexpr const char* monthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

uint16_t Get16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

void Set16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>(value >> 8);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal number 0 to 65535 at the front of `text`, taken off it.
bool TakeNumber(std::string_view& text, uint16_t& value) {
    std::size_t n = 0;
    uint32_t v = 0;
    while (n < text.size() && IsDigit(text[n])) {
        v = v * 10 + static_cast<uint32_t>(text[n] - '0');
        if (v > 0xFFFF || ++n > 5) return false;
    }
    if (n == 0) return false;
    value = static_cast<uint16_t>(v);
    text.remove_prefix(n);
    return true;
}

bool TakeChar(std::string_view& text, char c) {
    if (text.empty() || text[0] != c) return false;
    text.remove_prefix(1);
    return true;
}

bool DomainChar(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' ||
           c == '.';
}

void AppendDigits(Text& t, uint32_t value, int width) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < 10);
    for (int i = n; i < width; ++i) Append(t, '0');
    while (n > 0) Append(t, digits[--n]);
}

// --- the body ----------------------------------------------------------------------------------

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

bool After(std::string_view line, std::string_view prefix, std::string_view& rest) {
    if (!line.starts_with(prefix)) return false;
    rest = line.substr(prefix.size());
    return true;
}

// "1/100 101 2/5": every entry added in order; a zone in front ("21:1/100") is passed over,
// and so is a point (".5"), which these lines do not name.
bool ParseNodes(std::string_view list, NetNode* nodes, std::size_t& count, std::size_t limit) {
    bool haveNet = count > 0;
    uint16_t net = haveNet ? nodes[count - 1].net : 0;
    while (true) {
        while (!list.empty() && list.front() == ' ') list.remove_prefix(1);
        if (list.empty()) return true;
        uint16_t first = 0;
        if (list.front() == '.') {  // a point of the node before: not a board of these lines
            list.remove_prefix(1);
            if (!TakeNumber(list, first)) return false;
        } else {
            if (!TakeNumber(list, first)) return false;
            uint16_t node = first;
            if (TakeChar(list, ':')) {
                if (!TakeNumber(list, first)) return false;
                if (!TakeChar(list, '/')) return false;
                net = first;
                haveNet = true;
                if (!TakeNumber(list, node)) return false;
            } else if (TakeChar(list, '/')) {
                net = first;
                haveNet = true;
                if (!TakeNumber(list, node)) return false;
            }
            if (!haveNet || count >= limit) return false;
            nodes[count++] = NetNode{net, node};
            if (TakeChar(list, '.')) {
                uint16_t point = 0;
                if (!TakeNumber(list, point)) return false;
            }
        }
        if (!list.empty() && list.front() != ' ') return false;
    }
}

void KeepText(Text& field, std::string_view value) {
    field = MakeText(value.substr(0, value.size() < textCapacity ? value.size() : textCapacity));
}

bool ParseBodyLine(std::string_view line, bool first, bool& inTrailer, NetMessage& m) {
    std::string_view rest;
    if (first && After(line, "AREA:", rest)) {
        KeepText(m.area, Trimmed(rest));
        return true;
    }
    if (After(line, "SEEN-BY:", rest)) {
        inTrailer = true;
        return ParseNodes(rest, m.seenBy, m.seenByCount, seenByLimit);
    }
    if (!line.empty() && line[0] == kludgeMark) {
        std::string_view kludge = line.substr(1);
        if (After(kludge, "PATH:", rest)) {
            inTrailer = true;  // before any SEEN-BY too: what is kept ends here
            return ParseNodes(rest, m.path, m.pathCount, pathLimit);
        }
        if (inTrailer) return true;
        if (After(kludge, "MSGID:", rest)) KeepText(m.msgid, Trimmed(rest));
        if (After(kludge, "TZUTC:", rest)) KeepText(m.tzutc, Trimmed(rest));
        if (After(kludge, "CHRS:", rest)) KeepText(m.chrs, Trimmed(rest));
        if (After(kludge, "PID:", rest)) KeepText(m.pid, Trimmed(rest));
        return true;
    }
    if (inTrailer) return true;
    if (After(line, " * Origin: ", rest)) {
        KeepText(m.originLine, rest);
        return true;
    }
    if (line == "---" || line.starts_with("--- ")) return true;
    if (m.lineCount < messageTextLines) KeepText(m.lines[m.lineCount], line);
    ++m.lineCount;
    return true;
}

bool ParseBody(const uint8_t* body, std::size_t size, NetMessage& m) {
    std::size_t at = 0;
    bool first = true;
    bool inTrailer = false;
    m.keptBody = body;
    m.keptBodySize = size;
    char line[textCapacity];
    while (at < size) {
        std::size_t start = at;
        std::size_t n = 0;
        while (at < size && body[at] != cr) {
            if (body[at] != lf && n < sizeof line) line[n++] = static_cast<char>(body[at]);
            ++at;
        }
        std::string_view text(line, n);
        bool wasTrailer = inTrailer;
        if (!ParseBodyLine(text, first, inTrailer, m)) return false;
        if (inTrailer && !wasTrailer) m.keptBodySize = start;
        first = false;
        if (at < size) ++at;  // the CR
    }
    return true;
}

// A NUL-ended text of at most `room` characters from the front of the reader's bytes.
bool TakeString(PacketReader& r, std::size_t room, Text& value) {
    const void* end = std::memchr(r.bytes + r.at, 0, r.size - r.at);
    if (end == nullptr) return false;
    auto n = static_cast<std::size_t>(static_cast<const uint8_t*>(end) - (r.bytes + r.at));
    if (n > room) return false;
    value = MakeText(std::string_view(reinterpret_cast<const char*>(r.bytes + r.at), n));
    r.at += n + 1;
    return true;
}

void PutNodeLines(PacketWriter& w, std::string_view start, const NetNode* nodes,
                  std::size_t count) {
    std::size_t i = 0;
    while (i < count) {
        Text line = MakeText(start);
        uint16_t net = 0;
        bool haveNet = false;
        while (i < count) {
            Text entry = MakeText(" ");
            if (!haveNet || nodes[i].net != net) {
                AppendDigits(entry, nodes[i].net, 1);
                Append(entry, '/');
            }
            AppendDigits(entry, nodes[i].node, 1);
            if (line.length + entry.length > nodeLineWidth && haveNet) break;
            Append(line, entry);
            net = nodes[i].net;
            haveNet = true;
            ++i;
        }
        Append(line, cr);
        PutText(w, line.View());
    }
}

}  // namespace

bool operator==(const NetAddress& a, const NetAddress& b) {
    return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

bool ParseNetAddress(std::string_view text, NetAddress& address, Text* domain) {
    NetAddress a;
    if (!TakeNumber(text, a.zone) || a.zone == 0 || !TakeChar(text, ':')) return false;
    if (!TakeNumber(text, a.net) || !TakeChar(text, '/') || !TakeNumber(text, a.node)) {
        return false;
    }
    if (TakeChar(text, '.') && !TakeNumber(text, a.point)) return false;
    Text name;
    if (TakeChar(text, '@')) {
        if (text.empty() || text.size() > domainRoom) return false;
        for (char c : text) {
            if (!DomainChar(c)) return false;
        }
        name = MakeText(text);
        text = {};
    }
    if (!text.empty()) return false;
    address = a;
    if (domain != nullptr) *domain = name;
    return true;
}

Text AddressText(const NetAddress& a, const Text& domain) {
    Text t;
    AppendDigits(t, a.zone, 1);
    Append(t, ':');
    AppendDigits(t, a.net, 1);
    Append(t, '/');
    AppendDigits(t, a.node, 1);
    if (a.point != 0) {
        Append(t, '.');
        AppendDigits(t, a.point, 1);
    }
    if (!domain.Empty()) {
        Append(t, '@');
        Append(t, domain);
    }
    return t;
}

void EncodePacketHeader(const PacketHeader& h, uint8_t* b) {
    std::memset(b, 0, packetHeaderSize);
    Set16(b + 0, h.from.node);
    Set16(b + 2, h.to.node);
    Set16(b + 4, h.year);
    Set16(b + 6, static_cast<uint16_t>(h.month - 1));
    Set16(b + 8, h.day);
    Set16(b + 10, h.hour);
    Set16(b + 12, h.minute);
    Set16(b + 14, h.second);
    Set16(b + 18, packetType);
    Set16(b + 20, h.from.point != 0 ? pointNet : h.from.net);
    Set16(b + 22, h.to.net);
    b[24] = productCode;
    b[25] = revisionMajor;
    std::memcpy(b + 26, h.password, packetPasswordSize);
    Set16(b + 34, h.from.zone);
    Set16(b + 36, h.to.zone);
    Set16(b + 38, h.from.point != 0 ? h.from.net : 0);
    Set16(b + 40, static_cast<uint16_t>(capabilityTypeTwoPlus << 8));
    Set16(b + 44, capabilityTypeTwoPlus);
    Set16(b + 46, h.from.zone);
    Set16(b + 48, h.to.zone);
    Set16(b + 50, h.from.point);
    Set16(b + 52, h.to.point);
}

bool DecodePacketHeader(const uint8_t* b, std::size_t size, PacketHeader& h) {
    if (size < packetHeaderSize || Get16(b + 18) != packetType) return false;
    h = PacketHeader{};
    h.from.node = Get16(b + 0);
    h.to.node = Get16(b + 2);
    h.year = Get16(b + 4);
    h.month = static_cast<uint16_t>(Get16(b + 6) + 1);
    h.day = Get16(b + 8);
    h.hour = Get16(b + 10);
    h.minute = Get16(b + 12);
    h.second = Get16(b + 14);
    h.from.net = Get16(b + 20);
    h.to.net = Get16(b + 22);
    std::memcpy(h.password, b + 26, packetPasswordSize);
    h.from.zone = Get16(b + 34);
    h.to.zone = Get16(b + 36);
    uint16_t capability = Get16(b + 44);
    uint16_t copy = Get16(b + 40);
    auto swapped = static_cast<uint16_t>((copy >> 8) | (copy << 8));
    h.typeTwoPlus = capability == swapped && (capability & capabilityTypeTwoPlus) != 0;
    if (h.typeTwoPlus) {
        if (Get16(b + 46) != 0) h.from.zone = Get16(b + 46);
        if (Get16(b + 48) != 0) h.to.zone = Get16(b + 48);
        h.from.point = Get16(b + 50);
        h.to.point = Get16(b + 52);
        if (h.from.net == pointNet && h.from.point != 0) h.from.net = Get16(b + 38);
    }
    return true;
}

bool PasswordMatches(const PacketHeader& header, const Text& password) {
    char wanted[packetPasswordSize] = {};
    std::memcpy(wanted, password.data,
                password.length < packetPasswordSize ? password.length : packetPasswordSize);
    unsigned difference = password.length > packetPasswordSize ? 1u : 0u;
    for (std::size_t i = 0; i < packetPasswordSize; ++i) {
        difference |= static_cast<unsigned>(UpperChar(static_cast<uint8_t>(header.password[i])) ^
                                            UpperChar(static_cast<uint8_t>(wanted[i])));
    }
    return difference == 0;
}

void SetPacketPassword(PacketHeader& header, const Text& password) {
    std::memset(header.password, 0, packetPasswordSize);
    std::memcpy(header.password, password.data,
                password.length < packetPasswordSize ? password.length : packetPasswordSize);
}

bool OpenPacket(PacketReader& reader, const uint8_t* bytes, std::size_t size,
                PacketHeader& header) {
    reader = PacketReader{bytes, size, packetHeaderSize};
    return DecodePacketHeader(bytes, size, header);
}

PacketRead ReadPacketMessage(PacketReader& r, NetMessage& m) {
    if (r.size - r.at < 2) return PacketRead::Malformed;
    uint16_t type = Get16(r.bytes + r.at);
    if (type == 0) return PacketRead::End;
    if (type != messageType || r.size - r.at < messageFixedSize) return PacketRead::Malformed;
    const uint8_t* f = r.bytes + r.at;
    m.origin = NetNode{Get16(f + 6), Get16(f + 2)};
    m.destination = NetNode{Get16(f + 8), Get16(f + 4)};
    m.attribute = Get16(f + 10);
    const auto* date = reinterpret_cast<const char*>(f + 14);
    std::size_t dateLength = 0;
    while (dateLength < messageDateSize - 1 && date[dateLength] != '\0') ++dateLength;
    m.dateTime = MakeText(std::string_view(date, dateLength));
    r.at += messageFixedSize;
    if (!TakeString(r, messageNameRoom, m.to) || !TakeString(r, messageNameRoom, m.from) ||
        !TakeString(r, messageSubjectRoom, m.subject)) {
        return PacketRead::Malformed;
    }
    const void* end = std::memchr(r.bytes + r.at, 0, r.size - r.at);
    if (end == nullptr) return PacketRead::Malformed;
    const uint8_t* body = r.bytes + r.at;
    auto bodySize = static_cast<std::size_t>(static_cast<const uint8_t*>(end) - body);
    r.at += bodySize + 1;
    m.area = m.msgid = m.tzutc = m.chrs = m.pid = m.originLine = Text{};
    for (Text& line : m.lines) line = Text{};
    m.lineCount = m.seenByCount = m.pathCount = 0;
    return ParseBody(body, bodySize, m) ? PacketRead::Message : PacketRead::Malformed;
}

void PutBytes(PacketWriter& w, const void* bytes, std::size_t count) {
    if (w.overflow) return;
    if (w.capacity - w.used < count) {
        w.overflow = true;
        return;
    }
    std::memcpy(w.bytes + w.used, bytes, count);
    w.used += count;
}

void PutText(PacketWriter& w, std::string_view text) {
    PutBytes(w, text.data(), text.size());
}

void PutHeader(PacketWriter& w, const PacketHeader& header) {
    uint8_t bytes[packetHeaderSize];
    EncodePacketHeader(header, bytes);
    PutBytes(w, bytes, sizeof bytes);
}

void PutMessageStart(PacketWriter& w, const NetMessage& m) {
    uint8_t fixed[messageFixedSize] = {};
    Set16(fixed + 0, messageType);
    Set16(fixed + 2, m.origin.node);
    Set16(fixed + 4, m.destination.node);
    Set16(fixed + 6, m.origin.net);
    Set16(fixed + 8, m.destination.net);
    Set16(fixed + 10, m.attribute);
    std::size_t dateLength =
        m.dateTime.length < messageDateSize - 1 ? m.dateTime.length : messageDateSize - 1;
    std::memcpy(fixed + 14, m.dateTime.data, dateLength);
    PutBytes(w, fixed, sizeof fixed);
    const uint8_t nul = 0;
    PutText(w, LeftPart(m.to, messageNameRoom).View());
    PutBytes(w, &nul, 1);
    PutText(w, LeftPart(m.from, messageNameRoom).View());
    PutBytes(w, &nul, 1);
    PutText(w, LeftPart(m.subject, messageSubjectRoom).View());
    PutBytes(w, &nul, 1);
}

void PutMessageEnd(PacketWriter& w, const NetNode* seenBy, std::size_t seenByCount,
                   const NetNode* path, std::size_t pathCount) {
    PutNodeLines(w, "SEEN-BY:", seenBy, seenByCount);
    PutNodeLines(w, "\x01PATH:", path, pathCount);
    const uint8_t nul = 0;
    PutBytes(w, &nul, 1);
}

void PutPacketEnd(PacketWriter& w) {
    const uint8_t end[2] = {0, 0};
    PutBytes(w, end, sizeof end);
}

bool ContainsNode(const NetNode* nodes, std::size_t count, NetNode node) {
    for (std::size_t i = 0; i < count; ++i) {
        if (nodes[i].net == node.net && nodes[i].node == node.node) return true;
    }
    return false;
}

bool AddSortedNode(NetNode* nodes, std::size_t& count, std::size_t limit, NetNode node) {
    if (ContainsNode(nodes, count, node)) return true;
    if (count >= limit) return false;
    std::size_t at = count;
    while (at > 0 && (nodes[at - 1].net > node.net ||
                      (nodes[at - 1].net == node.net && nodes[at - 1].node > node.node))) {
        nodes[at] = nodes[at - 1];
        --at;
    }
    nodes[at] = node;
    ++count;
    return true;
}

Text MessageDate(int year, int month, int day, int hour, int minute, int second) {
    Text t;
    AppendDigits(t, static_cast<uint32_t>(day), 2);
    Append(t, ' ');
    Append(t, monthNames[(month >= 1 && month <= 12 ? month : 1) - 1]);
    Append(t, ' ');
    AppendDigits(t, static_cast<uint32_t>(year % 100), 2);
    Append(t, "  ");
    AppendDigits(t, static_cast<uint32_t>(hour), 2);
    Append(t, ':');
    AppendDigits(t, static_cast<uint32_t>(minute), 2);
    Append(t, ':');
    AppendDigits(t, static_cast<uint32_t>(second), 2);
    return t;
}

namespace {

bool TakeField(std::string_view& s, uint16_t& value, std::size_t digits) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    std::size_t before = s.size();
    if (!TakeNumber(s, value)) return false;
    return before - s.size() <= digits;
}

bool TakeMonth(std::string_view& s, int& month) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    if (s.size() < 3) return false;
    for (int i = 0; i < 12; ++i) {
        if (UpperChar(s[0]) == UpperChar(monthNames[i][0]) &&
            UpperChar(s[1]) == UpperChar(monthNames[i][1]) &&
            UpperChar(s[2]) == UpperChar(monthNames[i][2])) {
            month = i + 1;
            s.remove_prefix(3);
            return true;
        }
    }
    return false;
}

}  // namespace

bool ParseMessageDate(const Text& text, int& year, int& month, int& day, int& hour, int& minute,
                      int& second) {
    std::string_view s = text.View();
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    if (!s.empty() && !IsDigit(s.front())) {  // "Fri  7 Mar 97 21:05"
        std::size_t blank = s.find(' ');
        if (blank == std::string_view::npos) return false;
        s.remove_prefix(blank);
    }
    uint16_t d = 0;
    uint16_t y = 0;
    uint16_t h = 0;
    uint16_t mi = 0;
    uint16_t se = 0;
    int mo = 0;
    if (!TakeField(s, d, 2) || !TakeMonth(s, mo) || !TakeField(s, y, 2) || !TakeField(s, h, 2) ||
        !TakeChar(s, ':') || !TakeField(s, mi, 2)) {
        return false;
    }
    if (TakeChar(s, ':') && !TakeField(s, se, 2)) return false;
    if (d < 1 || d > 31 || h > 23 || mi > 59 || se > 59) return false;
    year = y < 80 ? 2000 + y : 1900 + y;
    month = mo;
    day = d;
    hour = h;
    minute = mi;
    second = se;
    return true;
}

Text TzutcText(int32_t minutes) {
    Text t;
    if (minutes < 0) Append(t, '-');
    uint32_t magnitude = static_cast<uint32_t>(minutes < 0 ? -minutes : minutes);
    AppendDigits(t, magnitude / 60, 2);
    AppendDigits(t, magnitude % 60, 2);
    return t;
}

bool ParseTzutc(const Text& text, int32_t& minutes) {
    std::string_view s = text.View();
    bool negative = TakeChar(s, '-');
    if (!negative) TakeChar(s, '+');
    if (s.size() != 4) return false;
    for (char c : s) {
        if (!IsDigit(c)) return false;
    }
    int32_t hours = (s[0] - '0') * 10 + (s[1] - '0');
    int32_t mins = (s[2] - '0') * 10 + (s[3] - '0');
    if (hours > 14 || mins > 59) return false;
    minutes = (hours * 60 + mins) * (negative ? -1 : 1);
    return true;
}
