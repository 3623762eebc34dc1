// The sysop's console for a door started by a host: a UNIX socket (`--monitor=`) that a
// client (`vantrel --attach`) connects to, whose connection then becomes the console's
// terminal. Used only by the machine.
#pragma once

#include <cstdint>

// How long a client that has connected may take to say hello before it is let go: a client
// sends it at once, so only a stuck one is ever let go. The door does not wait for it: the
// hello is read as it arrives, between the door's own work.
constexpr int helloWaitMs = 500;
// At most this many clients may be connected and not yet have said hello; one more lets the
// oldest go.
constexpr int helloPendingLimit = 4;
// How long a send to an attached console may wait for room before the console is let go.
constexpr int consoleSendTimeoutMs = 1000;

// --- opening and closing --------------------------------------------------------------------

// Takes the option's value: a socket's path, or a directory ending in '/' where the socket is
// node<N>.sock. Opens the directory (it and every directory above it up to / belong to the
// door's user or root and are writable by no one else) and the socket when the path is whole.
// A directory or socket refused is no reason to turn the caller away: the call goes on
// without a monitor, the reason on standard error (when it may carry one) and in the log.
void MonitorStart(const char* option);
// Whether a socket in a directory waits for the node's number.
bool MonitorWaitsForNode();
// Whether the socket is open: a sysop may attach to the call.
bool MonitorListening();
// Opens node<N>.sock in the directory MonitorStart opened; refused, as MonitorStart.
void MonitorOpenForNode(int node);
// The socket's name is given up now (the caller has gone, and the node's next door is to
// have it): removed if it is still the door's, while the attached console stays.
void MonitorGiveUpName();
// Closes the socket and removes it (only if it is still the one the door made).
void MonitorClose();
// From a signal handler: removes the socket (async-signal-safe calls only).
void MonitorEmergencyRemove();

// --- attaching ----------------------------------------------------------------------------

// The descriptors to wait on: the listening one and those of clients yet to say hello. Their
// count (at most 1 + helloPendingLimit).
int MonitorPollFds(int* fds, int capacity);
// The wait saw one of them readable: MonitorService has work.
void MonitorNoteReady();
// MonitorService has work: a descriptor was readable, or a client's time for its hello is up.
bool MonitorReady();
// Milliseconds until the first waiting client's time for its hello is up (-1 when none waits):
// a wait ends then at the latest.
int MonitorWaitMs();
// Takes the clients that have connected and reads what hellos have come, without waiting: one
// of another user is closed without a byte, one that finds the console held is told by whom
// (unless it takes over), one that may attach becomes the console's terminal (the console
// shown, its keyboard read again). True when a console was attached now.
bool MonitorService();
