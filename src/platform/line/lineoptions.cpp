#include "platform/line/lineoptions.h"

#include <sys/un.h>

#include <cstdio>
#include <cstring>

namespace {

bool Fail(char* error, std::size_t size, const char* format, const char* text) {
    if (size > 0) std::snprintf(error, size, format, text);
    return false;
}

// Digits only, at most `limit`.
bool ParseNumber(const char* text, long limit, long& value) {
    if (*text == 0) return false;
    value = 0;
    for (const char* p = text; *p != 0; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > limit) return false;
    }
    return true;
}

// HOST:PORT, the host possibly in brackets ([::1]:23) or empty for every interface.
bool ParseHostPort(const char* text, LineSpec& spec, bool listening, char* error,
                   std::size_t size) {
    const char* colon = std::strrchr(text, ':');
    if (colon == nullptr) {
        return Fail(error, size, "'%s' wants HOST:PORT, as in 127.0.0.1:2323", text);
    }
    const char* host = text;
    std::size_t hostLength = static_cast<std::size_t>(colon - text);
    if (hostLength >= 2 && host[0] == '[' && host[hostLength - 1] == ']') {
        ++host;
        hostLength -= 2;
    }
    if (hostLength == 1 && host[0] == '*' && listening) hostLength = 0;  // every interface
    if (hostLength >= sizeof spec.host) {
        return Fail(error, size, "host name too long in '%s'", text);
    }
    if (hostLength == 0 && !listening) return Fail(error, size, "no host in '%s'", text);
    long port = 0;
    if (!ParseNumber(colon + 1, 65535, port) || (port == 0 && !listening)) {
        return Fail(error, size,
                    listening ? "bad port number in '%s' (0 to 65535)"
                              : "bad port number in '%s' (1 to 65535)",
                    text);
    }
    std::memcpy(spec.host, host, hostLength);
    spec.host[hostLength] = 0;
    spec.port = static_cast<uint16_t>(port);
    return true;
}

}  // namespace

// --- reading and naming ----------------------------------------------------------------------

bool ParseLineSpec(const char* text, LineSpec& spec, char* error, std::size_t errorSize) {
    spec = LineSpec{};
    if (errorSize > 0) error[0] = 0;
    char body[sizeof spec.path + 16];
    if (std::strlen(text) >= sizeof body) return Fail(error, errorSize, "%s", "line too long");
    std::snprintf(body, sizeof body, "%s", text);
    int telnet = -1;  // -1: the kind's default
    bool utf8 = false;
    // The suffixes, from the end; each at most once, and ,telnet and ,raw not together.
    for (char* comma = std::strrchr(body, ','); comma != nullptr; comma = std::strrchr(body, ',')) {
        const char* suffix = comma + 1;
        if (std::strcmp(suffix, "telnet") == 0 || std::strcmp(suffix, "raw") == 0) {
            if (telnet >= 0) {
                return Fail(error, errorSize, "',%s' after ,telnet or ,raw (one of them)", suffix);
            }
            telnet = suffix[0] == 't' ? 1 : 0;
        } else if (std::strcmp(suffix, "utf8") == 0) {
            if (utf8) return Fail(error, errorSize, "%s", "',utf8' given twice");
            utf8 = true;
        } else {
            return Fail(error, errorSize, "unknown suffix ',%s' (,telnet, ,raw or ,utf8)", suffix);
        }
        *comma = 0;
    }
    if (body[0] == 0) return Fail(error, errorSize, "%s", "no line given");
    if (std::strcmp(body, "none") == 0) {
        spec.kind = LineKind::None;  // no line, not even the default device
    } else if (std::strcmp(body, "stdio") == 0) {
        spec.kind = LineKind::Stdio;
    } else if (std::strncmp(body, "fd:", 3) == 0) {
        long fd = 0;
        if (!ParseNumber(body + 3, 1 << 30, fd)) {
            return Fail(error, errorSize, "'%s' wants a descriptor number, as in fd:3", body);
        }
        spec.kind = LineKind::Fd;
        spec.fd = static_cast<int>(fd);
    } else if (std::strncmp(body, "listen:", 7) == 0) {
        spec.kind = LineKind::Listen;
        if (!ParseHostPort(body + 7, spec, true, error, errorSize)) return false;
    } else if (std::strncmp(body, "connect:unix:", 13) == 0) {
        spec.kind = LineKind::ConnectUnix;
        const char* path = body + 13;
        if (*path == 0) return Fail(error, errorSize, "'%s' wants a socket path", body);
        if (std::strlen(path) >= sizeof(sockaddr_un{}.sun_path)) {
            return Fail(error, errorSize, "socket path too long in '%s' (at most 107 bytes)", body);
        }
        std::memcpy(spec.path, path, std::strlen(path) + 1);
    } else if (std::strncmp(body, "connect:", 8) == 0) {
        spec.kind = LineKind::Connect;
        if (!ParseHostPort(body + 8, spec, false, error, errorSize)) return false;
    } else if (body[0] == '/') {
        spec.kind = LineKind::Device;
        if (std::strlen(body) >= sizeof spec.path) {
            return Fail(error, errorSize, "%s", "device path too long");
        }
        std::memcpy(spec.path, body, std::strlen(body) + 1);
    } else {
        return Fail(error, errorSize,
                    "unknown line '%s': stdio, fd:N, listen:HOST:PORT, connect:HOST:PORT, "
                    "connect:unix:PATH or a device path",
                    body);
    }
    // A caller on listen: reaches the door straight from a telnet client, so the door speaks
    // telnet itself. On every other kind a BBS or a modem stands between and has already
    // turned the call into plain bytes; a sysop whose BBS hands over the telnet stream as it
    // came adds ,telnet.
    spec.telnet = telnet < 0 ? spec.kind == LineKind::Listen : telnet == 1;
    spec.utf8 = utf8;
    return true;
}

void DescribeLine(const LineSpec& spec, char* out, std::size_t size) {
    switch (spec.kind) {
        case LineKind::None:
            std::snprintf(out, size, "no line");
            break;
        case LineKind::Stdio:
            std::snprintf(out, size, "stdio");
            break;
        case LineKind::Fd:
            std::snprintf(out, size, "fd:%d", spec.fd);
            break;
        case LineKind::Listen:
            std::snprintf(out, size, "listen:%s:%u", spec.host, spec.port);
            break;
        case LineKind::Connect:
            std::snprintf(out, size, "connect:%s:%u", spec.host, spec.port);
            break;
        case LineKind::ConnectUnix:
            std::snprintf(out, size, "connect:unix:%s", spec.path);
            break;
        case LineKind::Device:
            std::snprintf(out, size, "%s", spec.path);
            break;
        case LineKind::Registered:
            std::snprintf(out, size, "registered");
            break;
    }
}

bool SameLine(const LineSpec& a, const LineSpec& b) {
    return a.kind == b.kind && a.telnet == b.telnet && a.utf8 == b.utf8 && a.fd == b.fd &&
           a.port == b.port && std::strcmp(a.host, b.host) == 0 && std::strcmp(a.path, b.path) == 0;
}
