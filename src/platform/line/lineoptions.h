// The text of a --line= or --comN= option: which transport a COM port's line is and how to
// reach it.
#pragma once

#include <cstddef>
#include <cstdint>

// The transports are a closed set. Registered is a transport the machine knows only by the
// table of operations registered for it (transport.h), never named by an option: a test's
// in-process caller goes there, and every path of the line takes it like the others.
enum class LineKind : uint8_t { None, Stdio, Fd, Listen, Connect, ConnectUnix, Device, Registered };

struct LineSpec {
    LineKind kind = LineKind::None;
    bool telnet = false;  // negotiate and strip telnet, double FFh on output
    bool utf8 = false;    // the caller's terminal speaks UTF-8, not code page 437
    int fd = -1;          // Fd
    char host[256] = {};  // Listen, Connect
    uint16_t port = 0;
    char path[4096] = {};  // ConnectUnix, Device
    // A default wiring (COMn to /dev/ttyS(n-1)): opened only when the door raises DTR on the
    // port, and a device that will not open leaves the port without a line.
    bool onDemand = false;
};

// A machine has at most one line for each COM port: the transports are kept in as many slots.
constexpr int lineSlots = 4;

// --- reading and naming ----------------------------------------------------------------------

// "none", "stdio", "fd:N", "listen:HOST:PORT", "connect:HOST:PORT", "connect:unix:PATH" or a
// device path, each optionally followed by ",telnet" or ",raw" (telnet is on for listen: only)
// and by ",utf8", in either order.
// False, with a reason in `error`, when the text is none of them.
bool ParseLineSpec(const char* text, LineSpec& spec, char* error, std::size_t errorSize);

// The line as the sysop named it, for messages ("listen:127.0.0.1:2323", "/dev/ttyS0").
void DescribeLine(const LineSpec& spec, char* out, std::size_t size);

// Whether two wirings name the same line, so that the ports wired to them share one.
bool SameLine(const LineSpec& a, const LineSpec& b);
