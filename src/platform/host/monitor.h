// The sysop's console for a door started by a host: a UNIX socket (`--monitor=`) that a
// client (`vantrel --attach`) connects to, whose connection then becomes the console's
// terminal. Used only by the machine.
#pragma once

// How long a client that has connected may take to say hello before it is let go: a client
// sends it at once, so only a stuck one ever waits this long, and the door with it.
constexpr int helloWaitMs = 500;
// How long a send to an attached console may wait for room before the console is let go.
constexpr int consoleSendTimeoutMs = 1000;

// --- opening and closing --------------------------------------------------------------------

// Takes the option's value: a socket's path, or a directory ending in '/' where the socket is
// node<N>.sock. Checks the directory (no one but its owner, the door's user or root, may
// write in it) and opens the socket when the path is whole. Why not, or nullptr.
const char* MonitorPrepare(const char* option);
// Whether a socket in a directory waits for the node's number.
bool MonitorWaitsForNode();
// Opens node<N>.sock in the directory MonitorPrepare took. One that will not open ends the
// door (Halt(2)), the reason on standard error when it may carry one.
void MonitorOpenForNode(int node);
// Closes the socket and removes it (only if it is still the one the door made).
void MonitorClose();
// From a signal handler: removes the socket (async-signal-safe calls only).
void MonitorEmergencyRemove();

// --- attaching ----------------------------------------------------------------------------

// The listening descriptor to wait on (-1 when none).
int MonitorListenFd();
// The wait saw the listening descriptor readable: MonitorService has work.
void MonitorNoteReady();
bool MonitorReady();
// Takes the clients that have connected: one of another user is closed without a byte, one
// that finds the console held is told by whom (unless it takes over), one that may attach
// becomes the console's terminal (the console shown, its keyboard read again). True when a
// console was attached now.
bool MonitorService();
