#include "net/netfile.h"

#include "door/startup.h"
#include "platform/dos.h"
#include "platform/textfile.h"

NetConfig netConfig;
bool networkOn = false;

namespace {

constexpr char commentMark = ';';
constexpr std::size_t areaRoom = 60;
constexpr std::size_t originRoom = 60;

struct NetFileState {
    TextFile file;
    SearchRec search;
    uint32_t lineNumber = 0;
    bool seen[6] = {};  // address, area, outbound, inbound, origin, link
};
NetFileState state;

enum Keyword : uint8_t { Address, Area, Outbound, Inbound, Origin, Link, Unknown };

const Text& FileName() {
    static const Text name = MakeText(netFileName);
    return name;
}

[[noreturn]] void Fault(std::string_view what) {
    if (state.file.file.handle >= 0) TextClose(state.file);
    Text message = MakeText(netFileName);
    if (state.lineNumber > 0) {
        Append(message, " line ");
        AppendNumber(message, static_cast<int32_t>(state.lineNumber));
    }
    Append(message, ": ");
    Append(message, what);
    StartupError(message);
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The first word of `s`, taken off it.
std::string_view Word(std::string_view& s) {
    s = Trim(s);
    std::size_t n = 0;
    while (n < s.size() && s[n] != ' ' && s[n] != '\t') ++n;
    std::string_view word = s.substr(0, n);
    s = Trim(s.substr(n));
    return word;
}

Keyword KeywordOf(std::string_view word) {
    constexpr std::string_view names[] = {"ADDRESS", "AREA",   "OUTBOUND",
                                          "INBOUND", "ORIGIN", "LINK"};
    Text upper = UpperCase(MakeText(word));
    for (int i = 0; i < 6; ++i) {
        if (upper == names[i]) return static_cast<Keyword>(i);
    }
    return Unknown;
}

bool Printable(std::string_view s) {
    for (char c : s) {
        auto b = static_cast<uint8_t>(c);
        if (b < 0x20 || b == 0x7F || b == 0xFF) return false;
    }
    return true;
}

NetAddress AddressValue(std::string_view value, Text& domain) {
    NetAddress address;
    if (!ParseNetAddress(value, address, &domain)) {
        Fault("not an address (zone:net/node[.point][@domain])");
    }
    return address;
}

void Directory(std::string_view value, Text& into) {
    if (value.empty()) Fault("no directory given");
    if (value.size() > textCapacity - 24) Fault("directory name too long");
    into = MakeText(value);
    SearchRec found;
    if (FindFirst(into, faAnyFile, found) != dosOk || (found.attr & faDirectory) == 0) {
        Fault("no such directory");
    }
}

void TakeLine(std::string_view line) {
    std::string_view rest = line;
    std::string_view word = Word(rest);
    Keyword keyword = KeywordOf(word);
    if (keyword == Unknown) Fault("unknown keyword");
    if (rest.empty()) Fault("no value");
    if (keyword != Link && state.seen[keyword]) Fault("given twice");
    state.seen[keyword] = true;
    NetConfig& c = netConfig;
    switch (keyword) {
        case Address:
            c.address = AddressValue(rest, c.domain);
            break;
        case Area:
            if (rest.size() > areaRoom || !Printable(rest) || rest.find(' ') != rest.npos) {
                Fault("not an area tag (one word, at most 60 characters)");
            }
            c.area = MakeText(rest);
            break;
        case Outbound:
            Directory(rest, c.outbound);
            break;
        case Inbound:
            Directory(rest, c.inbound);
            break;
        case Origin:
            if (rest.size() > originRoom || !Printable(rest)) {
                Fault("origin text not printable or over 60 characters");
            }
            c.origin = MakeText(rest);
            break;
        case Link: {
            std::string_view address = Word(rest);
            std::string_view password = Word(rest);
            if (password.empty() || !rest.empty()) Fault("link needs an address and a password");
            if (password.size() > packetPasswordSize || !Printable(password)) {
                Fault("link password not printable or over 8 characters");
            }
            if (c.linkCount >= netLinkLimit) Fault("more than 255 links");
            NetLink& link = c.links[c.linkCount];
            link.address = AddressValue(address, link.domain);
            link.password = MakeText(password);
            for (std::size_t i = 0; i < c.linkCount; ++i) {
                if (c.links[i].address == link.address) Fault("link given twice");
            }
            ++c.linkCount;
            break;
        }
        case Unknown:
            break;
    }
}

}  // namespace

void ReadNetworkFile() {
    if (FindFirst(FileName(), faAnyFile, state.search) != dosOk) return;
    netConfig = NetConfig{};
    for (bool& s : state.seen) s = false;
    state.lineNumber = 0;
    int error = TextOpen(state.file, FileName());
    if (error != dosOk) Fault("cannot be read");
    while (true) {
        bool atEnd = false;
        if (TextAtEnd(state.file, atEnd) != dosOk) Fault("cannot be read");
        if (atEnd) break;
        Text line;
        if (TextReadLine(state.file, line) != dosOk) Fault("cannot be read");
        ++state.lineNumber;
        std::string_view text = Trim(line.View());
        if (text.empty() || text.front() == commentMark) continue;
        TakeLine(text);
    }
    TextClose(state.file);
    state.lineNumber = 0;
    constexpr std::string_view required[] = {"no address line", "no area line", "no outbound line",
                                             "no inbound line"};
    for (int i = 0; i < 4; ++i) {
        if (!state.seen[i]) Fault(required[i]);
    }
    if (netConfig.linkCount == 0) Fault("no link line");
    for (std::size_t i = 0; i < netConfig.linkCount; ++i) {
        if (netConfig.links[i].address == netConfig.address) Fault("a link is this board");
    }
    if (netConfig.origin.Empty()) netConfig.origin = MakeText("A Vantrel wall");
    networkOn = true;
}

int FindLink(const NetAddress& address) {
    NetAddress a = address;
    if (a.zone == 0) a.zone = netConfig.address.zone;
    for (std::size_t i = 0; i < netConfig.linkCount; ++i) {
        if (netConfig.links[i].address == a) return static_cast<int>(i);
    }
    return -1;
}

void ResetNetwork() {
    if (state.file.file.handle >= 0) TextClose(state.file);
    netConfig = NetConfig{};
    networkOn = false;
    state.lineNumber = 0;
}
