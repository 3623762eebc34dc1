#include "platform/line/ttydevice.h"

#include <poll.h>
#include <sys/ioctl.h>

#include "platform/host/monotonic.h"
#include "platform/host/rawmode.h"

namespace {

struct Rate {
    int32_t bits;
    speed_t code;
};
constexpr Rate rates[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800},
};

// The standard rate nearest to what the divisor gives (115200 / 7 is 16457: 19200).
speed_t NearestRate(int32_t speed) {
    const Rate* best = &rates[0];
    for (const Rate& r : rates) {
        int64_t off = static_cast<int64_t>(r.bits) - speed;
        int64_t bestOff = static_cast<int64_t>(best->bits) - speed;
        if ((off < 0 ? -off : off) < (bestOff < 0 ? -bestOff : bestOff)) best = &r;
    }
    return best->code;
}

int ModemBits(int fd) {
    int bits = 0;
    if (ioctl(fd, TIOCMGET, &bits) != 0) return -1;
    return bits;
}

}  // namespace

// --- modes -------------------------------------------------------------------------------------

bool TtyEnterRaw(int fd, SavedModes& saved, bool serial) {
    if (tcgetattr(fd, &saved.modes) != 0) return false;
    saved.taken = true;
    termios raw = saved.modes;
    // VMIN 1 with O_NONBLOCK: nothing gives EAGAIN, so a read of 0 is an end.
    MakeRaw(raw, 1);
    if (serial) {
        raw.c_cflag &= static_cast<tcflag_t>(~(CLOCAL | HUPCL));
        raw.c_cflag |= CREAD;
    }
    return tcsetattr(fd, TCSANOW, &raw) == 0;
}

void TtyRestore(int fd, const SavedModes& saved) {
    if (saved.taken) tcsetattr(fd, TCSANOW, &saved.modes);
}

void TtySetFormat(int fd, int32_t speed, uint8_t lcr) {
    termios modes{};
    if (tcgetattr(fd, &modes) != 0) return;
    if (speed > 0) cfsetspeed(&modes, NearestRate(speed));
    modes.c_cflag &= static_cast<tcflag_t>(~(CSIZE | PARENB | PARODD | CSTOPB | CMSPAR));
    constexpr tcflag_t sizes[4] = {CS5, CS6, CS7, CS8};
    modes.c_cflag |= sizes[lcr & 0x03];
    if ((lcr & 0x04) != 0) modes.c_cflag |= CSTOPB;
    if ((lcr & 0x08) != 0) {
        modes.c_cflag |= PARENB;
        if ((lcr & 0x10) == 0) modes.c_cflag |= PARODD;  // EPS clear: odd (stick: mark)
        if ((lcr & 0x20) != 0) modes.c_cflag |= CMSPAR;
    }
    tcsetattr(fd, TCSANOW, &modes);
}

void TtySetBreak(int fd, bool on) {
    ioctl(fd, on ? TIOCSBRK : TIOCCBRK);
}

void TtyDrain(int fd, int64_t ms) {
    int64_t end = MonotonicMs() + ms;
    int queued = 0;
    while (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 && MonotonicMs() < end) {
        poll(nullptr, 0, 10);
    }
}

// --- modem lines -------------------------------------------------------------------------------

bool TtyHasModemLines(int fd) {
    return ModemBits(fd) >= 0;
}

bool TtyCarrier(int fd) {
    int bits = ModemBits(fd);
    return bits < 0 || (bits & TIOCM_CAR) != 0;
}

bool TtyClearToSend(int fd) {
    int bits = ModemBits(fd);
    return bits < 0 || (bits & TIOCM_CTS) != 0;
}

void TtySetModemLines(int fd, bool dtr, bool rts) {
    int dtrBit = TIOCM_DTR, rtsBit = TIOCM_RTS;
    ioctl(fd, dtr ? TIOCMBIS : TIOCMBIC, &dtrBit);
    ioctl(fd, rts ? TIOCMBIS : TIOCMBIC, &rtsBit);
}
