// The toss: the wall packets binkd received, checked, their new posts put on the wall as a
// save puts one, and forwarded to the other links; then the queue attached for binkd.
#pragma once

#include <cstddef>
#include <cstdint>

// The messages seen: a hash of each one's MSGID, the newest kept, so no post shows twice.
constexpr char seenFileName[] = "VNTREL.SEE";
constexpr char seenReplacement[] = "VNTREL.SEN";
constexpr std::size_t seenLimit = 8192;
// A packet larger than this is set aside unread.
constexpr std::size_t inboundPacketLimit = std::size_t{1024} * 1024;
// Packets taken in one round, committed together: the wall, the seen list and the forwarded
// packets on disk before the packets go.
constexpr std::size_t tossBatch = 512;
// A packet set aside is renamed to the door's own name with this extension, in the inbound.
constexpr char setAsideExtension[] = ".bad";

// The door's start: VNTREL.NET read when it is there, then a toss.
void StartNetwork();
// Every *.vwp in the inbound, then the queue attached.
void TossInbound();
// `vantrel --toss`: VNTREL.NET must be there.
void TossCommand();
// Tests: as at start.
void ResetToss();

// --- the parts, for tests -----------------------------------------------------------------------
// A post's place on the wall: minutes of local time since 1970, from its "03/07/97" and
// "21:05"; the smallest value when they are none.
int64_t WallTimeKey(const char* date, std::size_t dateLength, const char* time,
                    std::size_t timeLength);
