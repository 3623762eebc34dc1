// Wall packets: the type 2+ packet of the boards' message network, its header and its packed
// messages, read from bytes in memory and written into a caller's buffer. No file is touched
// here; every text read is cut to its field's room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/text.h"

// --- addresses ----------------------------------------------------------------------------------
struct NetAddress {
    uint16_t zone = 0;
    uint16_t net = 0;
    uint16_t node = 0;
    uint16_t point = 0;
};
bool operator==(const NetAddress& a, const NetAddress& b);

// "zone:net/node[.point][@domain]", every number 0 to 65535 and the zone not 0; the domain
// (letters, digits, '-', '_' and '.', at most 8) goes to `domain` when given.
bool ParseNetAddress(std::string_view text, NetAddress& address, Text* domain = nullptr);
// "21:1/101", "21:1/101.5"; with a domain "21:1/101@fsxnet".
Text AddressText(const NetAddress& address, const Text& domain = Text{});

// One entry of a SEEN-BY or PATH line: net and node, as those lines name boards.
struct NetNode {
    uint16_t net = 0;
    uint16_t node = 0;
};

// --- the packet header
// ----------------------------------------------------------------------------
constexpr std::size_t packetHeaderSize = 58;
constexpr std::size_t packetPasswordSize = 8;
constexpr uint16_t packetType = 2;
constexpr uint16_t capabilityTypeTwoPlus = 0x0001;
// No code of the network's product list is this door's: FEh is the one left for products
// without one.
constexpr uint8_t productCode = 0xFE;

struct PacketHeader {
    NetAddress from;
    NetAddress to;
    char password[packetPasswordSize] = {};  // NUL-padded, as in the packet
    uint16_t year = 0;
    uint16_t month = 1;  // 1 to 12 here; the packet holds 0 to 11
    uint16_t day = 1;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    bool typeTwoPlus = false;  // read: the capability word and its copy agreed on 2+
};

// The 58 bytes, little-endian, type 2+ (capability word 0001h and its byte-swapped copy, the
// zones and points in their 2+ places, a point's net as FFFFh with the net in AuxNet).
void EncodePacketHeader(const PacketHeader& header, uint8_t* bytes);
// False when the bytes are no type 2 packet header; a type 2 without the 2+ words gives its
// zones from the older places and no points.
bool DecodePacketHeader(const uint8_t* bytes, std::size_t size, PacketHeader& header);
// The password, compared without regard to case and in time that does not depend on where
// the two first differ.
bool PasswordMatches(const PacketHeader& header, const Text& password);
void SetPacketPassword(PacketHeader& header, const Text& password);

// --- messages
// -------------------------------------------------------------------------------------
constexpr std::size_t messageNameRoom = 35;     // to and from: 36 bytes with the NUL
constexpr std::size_t messageSubjectRoom = 71;  // 72 with the NUL
constexpr std::size_t messageDateSize = 20;     // "DD Mon YY  HH:MM:SS" and the NUL
constexpr std::size_t messageTextLines = 4;     // the text lines kept: a post's four
constexpr std::size_t seenByLimit = 1024;
constexpr std::size_t pathLimit = 256;

struct NetMessage {
    NetNode origin;       // the packed message's origin net and node
    NetNode destination;  // and its destination
    uint16_t attribute = 0;
    Text dateTime;  // as sent, at most 19 characters
    Text to;
    Text from;
    Text subject;
    // From the body:
    Text area;        // the tag after AREA:
    Text msgid;       // after "\1MSGID: "
    Text tzutc;       // after "\1TZUTC: "
    Text chrs;        // after "\1CHRS: "
    Text pid;         // after "\1PID: "
    Text originLine;  // after " * Origin: "
    Text lines[messageTextLines];
    std::size_t lineCount = 0;  // text lines in the body (more than are kept, maybe)
    NetNode seenBy[seenByLimit];
    std::size_t seenByCount = 0;
    NetNode path[pathLimit];
    std::size_t pathCount = 0;
    // The body before its first SEEN-BY or PATH line, as the packet holds it (a view into the bytes
    // read): what a forwarded copy carries unchanged.
    const uint8_t* keptBody = nullptr;
    std::size_t keptBodySize = 0;
};

// --- reading
// ---------------------------------------------------------------------------------------
struct PacketReader {
    const uint8_t* bytes = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
};
enum class PacketRead : uint8_t { Message, End, Malformed };

// Starts after the header; false when `size` holds no header.
bool OpenPacket(PacketReader& reader, const uint8_t* bytes, std::size_t size, PacketHeader& header);
// The next message, or the packet's end (its 0000h), or Malformed: a message type other than
// 2, a text without its NUL or longer than its field, a SEEN-BY or PATH beyond their limits
// or naming no board, or bytes that end before the message or the packet does.
PacketRead ReadPacketMessage(PacketReader& reader, NetMessage& message);

// --- writing
// ---------------------------------------------------------------------------------------
struct PacketWriter {
    uint8_t* bytes = nullptr;
    std::size_t capacity = 0;
    std::size_t used = 0;
    bool overflow = false;  // something did not fit: nothing more is written
};
void PutBytes(PacketWriter& writer, const void* bytes, std::size_t count);
void PutText(PacketWriter& writer, std::string_view text);
void PutHeader(PacketWriter& writer, const PacketHeader& header);
// The packed message's fixed part and its four NUL-ended texts (each cut to its field).
void PutMessageStart(PacketWriter& writer, const NetMessage& message);
// SEEN-BY lines, then PATH lines (each under 80 characters, a net written once for the
// nodes that follow it), then the message's NUL.
void PutMessageEnd(PacketWriter& writer, const NetNode* seenBy, std::size_t seenByCount,
                   const NetNode* path, std::size_t pathCount);
void PutPacketEnd(PacketWriter& writer);

// --- SEEN-BY and PATH ----------------------------------------------------------------------------
bool ContainsNode(const NetNode* nodes, std::size_t count, NetNode node);
// Adds `node` keeping `nodes` sorted by net and node; false when it is full. Already there:
// true and nothing added.
bool AddSortedNode(NetNode* nodes, std::size_t& count, std::size_t limit, NetNode node);

// --- dates
// ----------------------------------------------------------------------------------------- "07 Mar
// 97  21:05:03".
Text MessageDate(int year, int month, int day, int hour, int minute, int second);
// The date and time of a message date (the two-digit year from 1980 to 2079); false when it is
// none. Also takes the form with a weekday and one blank ("Fri  7 Mar 97 21:05").
bool ParseMessageDate(const Text& text, int& year, int& month, int& day, int& hour, int& minute,
                      int& second);
// "0100", "-0500": minutes ahead of UTC as a TZUTC kludge writes them; false when it is none.
Text TzutcText(int32_t minutes);
bool ParseTzutc(const Text& text, int32_t& minutes);
