// The wall's packets on their way out: the serials that name them, the queue they are written
// to, binkd's outbound they are attached to, a saved post exported, and the network's log lines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/packet.h"
#include "platform/dos.h"
#include "platform/model/clock.h"
#include "platform/text.h"

// Packets being written end in .tmp there and are renamed to .vwp once on disk; a .vwp waits
// there until its link's busy flag can be had, then moves to the spool, which its .flo line
// names (binkd deletes it once sent).
constexpr char queueDirectory[] = "NETQUEUE";
constexpr char spoolDirectory[] = "NETSPOOL";
// The last serial given out, four bytes: serials grow from the clock's seconds and never
// repeat, even when the file is lost, while fewer than one a second were taken on average.
constexpr char serialFileName[] = "VNTREL.MID";
constexpr char packetExtension[] = ".vwp";
// A forwarded packet is closed at this size and another begun: no board refuses it.
constexpr std::size_t queuedPacketLimit = std::size_t{256} * 1024;

// Eight hex digits, lower case.
Text HexText(uint32_t value, int digits = 8);
uint32_t Crc32(const void* bytes, std::size_t size, uint32_t crc = 0);

// The queue and the spool made when missing.
void PrepareSpool();
// `count` serials, the first returned; with the post file's lock held.
uint32_t TakeSerials(uint32_t count);
// A packet's name from a serial: eight hex digits no other board's serial gives (the board's
// address is in them) and the extension.
Text PacketFileName(uint32_t serial, std::string_view extension = packetExtension);
// "NETQUEUE\name".
Text InQueue(const Text& name);

// Bytes appended to a queued packet are held in memory up to this much and written together: a
// hub forwards each message to every link, a few hundred bytes to each.
constexpr std::size_t queuedWriteBuffer = 4096;

// A packet to one link, written into the queue.
struct QueuedPacket {
    DosFile file;
    Text name;             // the final name, .vwp
    std::size_t size = 0;  // written and held
    bool open = false;
    uint8_t held[queuedWriteBuffer] = {};
    std::size_t heldSize = 0;
};
// When packets are written, for their headers: read from the clock once for all the packets
// of a save or a toss round (every read of the clock is an interrupt point, where the machine
// may sleep to the next tick).
struct PacketStamp {
    DosDate date;
    DosTime time;
};
PacketStamp PacketStampNow();
// Begun as a .tmp with its header for link `link`.
void BeginQueuedPacket(QueuedPacket& packet, std::size_t link, uint32_t serial,
                       const PacketStamp& stamp);
// Held, or written once the held bytes would pass queuedWriteBuffer; nothing of a packet is
// taken as sent before FinishQueuedPacket.
void AppendQueued(QueuedPacket& packet, const uint8_t* bytes, std::size_t size);
// The held bytes and the end mark written, flushed to disk, closed and renamed to .vwp (the
// queue's directory is synced by SyncQueue once for all).
void FinishQueuedPacket(QueuedPacket& packet);
void SyncQueue();
// With the lock held: .tmp files a writer killed in mid-packet left.
void RemoveStaleQueueFiles();
// A link's busy flag this old is left over from a process killed while it held it, and taken:
// binkd's kill-old-bsy at the 12 hours its documentation advises.
constexpr int64_t staleFlagSeconds = int64_t{12} * 60 * 60;
// Each queued packet attached to its link's .flo under the link's busy flag, a link's packets
// together (their lines in one write, synced, then the packets moved to the spool); a flag held
// by binkd leaves the link's packets queued for the next run.
void AttachQueued();

// The network's log lines, written eight to a block.
void NetLog(const Text& line);
void FlushNetLog();

// The save's one call: the newest post of the wall in memory, just saved by this board's
// caller, written once per link; nothing without VNTREL.NET.
void ExportNewestPost();
// Tests: nothing pending.
void ResetSpool();
