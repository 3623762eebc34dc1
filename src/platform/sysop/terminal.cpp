#include "platform/sysop/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host/cp437.h"
#include "platform/host/monotonic.h"
#include "platform/host/rawmode.h"
#include "platform/host/report.h"
#include "platform/model/console.h"
#include "platform/model/keyboard.h"
#include "platform/sysop/consoleframes.h"
#include "platform/sysop/keys.h"
#include "platform/sysop/terminfo.h"
#include "platform/text.h"

// The door draws the terminal itself, writing the strings terminfo gave when it opened,
// and not through the curses screen: curses allocates as it draws, and nothing may after
// start-up; it decides when and how much to write, where each frame here is one write made
// with the cursor hidden; and it switches to the alternate screen, so the door's last screen
// would vanish when the door ends, where here it stays for the sysop to read. A frame sends
// only the rows the console marks changed that differ from what the terminal shows.

namespace {

// One frame's worth, so that on an attached console a flush is one frame.
constexpr std::size_t outputCapacity = frameLengthLimit;
constexpr std::size_t readChunk = 256;

// One cell as the terminal shows it; `notice` cells belong to the small-terminal notice
// and are drawn in reverse video whatever the console holds there.
struct ShownCell {
    uint8_t character = ' ';
    uint8_t attribute = 0x07;
    uint8_t notice = 0;
};

struct Terminal {
    bool open = false;
    bool ownFd = false;
    int fd = -1;
    termios saved{};

    // An attached console: a connection, not a tty. Its size is what the client says, its
    // bytes come and go in frames, and no terminal modes are set on it (the client keeps its
    // own terminal raw).
    bool remote = false;
    bool broken = false;  // a write failed: the console has gone
    FrameReader frames;
    const char* endReason = "the door has ended";

    // Learnt once in TerminalOpen, so drawing never asks terminfo (and never allocates).
    TerminalStrings strings;

    // The terminal's size, and the part of the 80x25 screen that fits in it.
    int rows = screenRows, columns = screenColumns;
    int visibleRows = screenRows, visibleColumns = screenColumns;
    char notice[64] = {};
    int noticeLength = 0;
    bool clearPending = false;

    // What the terminal shows now.
    ShownCell shown[screenRows][screenColumns] = {};
    uint32_t shownValid = 0;  // bit r-1: row r of `shown` is known
    int cursorRow = 0, cursorColumn = 0;
    int cursorLook = -1;  // 0 hidden, 1 normal, 2 very visible; -1 unknown

    // Keys.
    KeyDecoder decoder;
    int64_t escapeDeadlineMs = -1;
    uint8_t input[readChunk] = {};
    DecodedKey keys[readChunk + keyPendingLimit] = {};

    // The output, after room for the frame header it goes out with when the terminal is a
    // connection: a frame is then one send, as a tty's frame is one write.
    uint8_t frameHeader[frameHeaderSize] = {};
    char framed[frameHeaderSize + outputCapacity] = {};
    std::size_t outputLength = 0;
    bool wrote = false;  // anything written to the terminal since it opened
};
Terminal terminal;

// =========================================================================================
// Output
// =========================================================================================

void WriteAll(const void* data, std::size_t length) {
    terminal.wrote = true;
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        // A console that stops reading fails the send after its timeout, and is let go.
        ssize_t n = terminal.remote ? send(terminal.fd, bytes, length, MSG_NOSIGNAL)
                                    : write(terminal.fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            terminal.broken = true;  // the terminal went away; input notices it
            return;
        }
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
}

// One frame of `type` with `length` bytes of the output buffer.
void WriteFrame(uint8_t type, const char* bytes, std::size_t length) {
    if (terminal.broken) return;
    PutFrameHeader(terminal.frameHeader, type, length);
    WriteAll(terminal.frameHeader, frameHeaderSize);
    WriteAll(bytes, length);
}

void Flush() {
    if (terminal.outputLength == 0) return;
    if (!terminal.remote) {
        WriteAll(terminal.framed + frameHeaderSize, terminal.outputLength);
    } else if (!terminal.broken) {
        PutFrameHeader(reinterpret_cast<uint8_t*>(terminal.framed), frameScreen,
                       terminal.outputLength);
        WriteAll(terminal.framed, frameHeaderSize + terminal.outputLength);
    }
    terminal.outputLength = 0;
}

void Put(const char* bytes, std::size_t length) {
    if (terminal.outputLength + length > outputCapacity) Flush();
    std::memcpy(terminal.framed + frameHeaderSize + terminal.outputLength, bytes, length);
    terminal.outputLength += length;
}

void Put(const Cap& cap) {
    Put(cap.text, cap.length);
}

void PutCup(int row, int column) {
    const TerminalStrings& strings = terminal.strings;
    uint8_t n = strings.cupLength[row - 1][column - 1];
    if (n != 0) {
        Put(strings.cupPool + strings.cupOffset[row - 1][column - 1], n);
        return;
    }
    char move[ansiCupLimit];
    Put(move, AnsiCup(move, row, column));
}

// =========================================================================================
// Drawing
// =========================================================================================

void ReadSize() {
    winsize size{};
    if (!terminal.remote && ioctl(terminal.fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 &&
        size.ws_col > 0) {
        terminal.rows = size.ws_row;
        terminal.columns = size.ws_col;
    }
    terminal.visibleRows = terminal.rows < screenRows ? terminal.rows : screenRows;
    terminal.visibleColumns = terminal.columns < screenColumns ? terminal.columns : screenColumns;
    terminal.noticeLength = 0;
    if (terminal.rows >= screenRows && terminal.columns >= screenColumns) return;
    Text notice = MakeText("[80x25 needs a larger terminal: ");
    Append(notice, NumberText(terminal.columns));
    Append(notice, 'x');
    Append(notice, NumberText(terminal.rows));
    Append(notice, ']');
    std::memcpy(terminal.notice, notice.data, notice.length);
    int length = notice.length;
    terminal.noticeLength = length < terminal.visibleColumns ? length : terminal.visibleColumns;
}

// Character and attribute at a 1-based screen position.
const uint8_t* CellOf(const ConsoleView& view, int column, int row) {
    std::size_t index =
        static_cast<std::size_t>(row - 1) * screenColumns + static_cast<std::size_t>(column - 1);
    return view.cells + index * 2;
}

// The row as the terminal is to show it: blank while the video signal is off, the
// notice over its right end on the last visible row of a small terminal.
void ComposeRow(const ConsoleView& view, int row, ShownCell* cells) {
    for (int c = 1; c <= terminal.visibleColumns; ++c) {
        const uint8_t* cell = CellOf(view, c, row);
        cells[c - 1] = view.videoOn ? ShownCell{cell[0], cell[1], 0} : ShownCell{};
    }
    if (row != terminal.visibleRows || terminal.noticeLength == 0) return;
    int start = terminal.visibleColumns - terminal.noticeLength;
    for (int i = 0; i < terminal.noticeLength; ++i) {
        cells[start + i] = ShownCell{static_cast<uint8_t>(terminal.notice[i]), 0x07, 1};
    }
}

// `look` is the attribute the terminal was last given in this frame (256: the notice's).
void DrawRow(int row, const ShownCell* cells, int& look) {
    const TerminalStrings& strings = terminal.strings;
    PutCup(row, 1);
    int width = terminal.visibleColumns;
    // Without the deferred wrap, the terminal's bottom-right cell would scroll it.
    if (strings.lastColumnScrolls && row == terminal.rows && width == terminal.columns) --width;
    for (int c = 0; c < width; ++c) {
        const ShownCell& cell = cells[c];
        int cellLook = cell.notice != 0 ? 256 : cell.attribute;
        if (cellLook != look) {
            if (cell.notice != 0) {
                Put(strings.noticeSgr, strings.noticeSgrLength);
            } else {
                Put(strings.sgr[cell.attribute], strings.sgrLength[cell.attribute]);
            }
            look = cellLook;
        }
        // The notice is ASCII text, not code page glyphs.
        char glyph[utf8GlyphLimit];
        uint32_t cp = cell.notice != 0 ? cell.character : Cp437ToUnicode(cell.character);
        Put(glyph, EncodeUtf8(cp, glyph));
    }
}

// 0 hidden, 1 the terminal's normal cursor, 2 its very visible one (for a block shape).
int CursorLook(const ConsoleView& view) {
    if (!view.videoOn || (view.cursorShape & cursorHiddenBit) != 0) return 0;
    int start = (view.cursorShape >> 8) & 0x1F;
    int end = view.cursorShape & 0x1F;
    return start <= 2 && end > start + 2 ? 2 : 1;
}

void PutCursorLook(int look) {
    if (look == 0) {
        Put(terminal.strings.civis);
    } else {
        Put(look == 2 ? terminal.strings.cvvis : terminal.strings.cnorm);
    }
}

// =========================================================================================
// Keys
// =========================================================================================

void PushDecoded(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        PushKey(terminal.keys[i].character, terminal.keys[i].scan);
    }
}

constexpr std::size_t keysCapacity = sizeof terminal.keys / sizeof terminal.keys[0];

// A cut sequence that waited long enough becomes its keys (a lone ESC most of all).
void SettleEscape(bool received) {
    if (terminal.decoder.pendingLength == 0) {
        terminal.escapeDeadlineMs = -1;
    } else if (received) {
        // The pause counts from the last byte of the sequence that arrived.
        terminal.escapeDeadlineMs = MonotonicMs() + escapeWaitMs;
    } else if (terminal.escapeDeadlineMs >= 0 && MonotonicMs() >= terminal.escapeDeadlineMs) {
        PushDecoded(FlushPendingKeys(terminal.decoder, terminal.keys, keysCapacity));
        terminal.escapeDeadlineMs = -1;
    }
}

// A new size: the part of the screen that fits worked out again, everything drawn again.
void Relayout() {
    ReadSize();
    terminal.clearPending = true;
    terminal.shownValid = 0;
    terminal.cursorRow = 0;
    ConsoleTouchAll();
}

// The modes back as they were found, and the terminal let go.
void Release() {
    if (terminal.remote) {
        const char* why = terminal.endReason;
        WriteFrame(frameEnded, why, std::strlen(why));
    } else {
        tcsetattr(terminal.fd, TCSADRAIN, &terminal.saved);
    }
    bool local = !terminal.remote;
    if (terminal.ownFd) close(terminal.fd);
    terminal.open = false;
    terminal.remote = false;
    terminal.fd = -1;
    // What was held back while the console covered the terminal is in sight now.
    if (local) HoldReports(false);
}

// The frames an attached console sent: the keys' bytes to `keyBytes` (at most one for each
// byte read), a new size taken. False when the stream is broken.
bool ReadFrames(const uint8_t* bytes, std::size_t length, uint8_t* keyBytes, std::size_t& keyCount,
                bool& resized) {
    keyCount = 0;
    for (std::size_t i = 0; i < length; ++i) {
        FrameRead read = ReadFrameByte(terminal.frames, bytes[i]);
        if (read == FrameRead::Bad) return false;
        if (read == FrameRead::Byte && terminal.frames.type == frameKeys) {
            keyBytes[keyCount++] = terminal.frames.byte;
        } else if (read == FrameRead::Frame && terminal.frames.type == frameResize) {
            int rows = 0, columns = 0;
            if (ParseResize(terminal.frames.kept, terminal.frames.keptLength, rows, columns)) {
                terminal.rows = rows;
                terminal.columns = columns;
                resized = true;
            }
        }
        // Anything else a client sends once attached (a second hello, a screen frame) has no
        // meaning here and is passed over.
    }
    return true;
}

// Reads what a connection has (non-blocking): 0 for nothing now, -1 when it has gone.
ssize_t ReadConnection(uint8_t* into, std::size_t want) {
    for (;;) {
        ssize_t n = recv(terminal.fd, into, want, MSG_DONTWAIT);
        if (n > 0) return n;
        if (n == 0) return -1;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

bool ReadRemoteInput() {
    if (terminal.broken) return false;
    bool received = false;
    bool resized = false;
    for (;;) {
        // As on a tty: never more bytes than the keyboard has keys' room for.
        int room = KeyboardRoom() - static_cast<int>(sizeof terminal.decoder.pending) - 1;
        if (room <= 0) break;
        std::size_t want = std::min(sizeof terminal.input, static_cast<std::size_t>(room));
        ssize_t n = ReadConnection(terminal.input, want);
        if (n < 0) return false;
        if (n == 0) break;
        auto length = static_cast<std::size_t>(n);
        uint8_t keyBytes[readChunk];
        std::size_t keyCount = 0;
        if (!ReadFrames(terminal.input, length, keyBytes, keyCount, resized)) return false;
        if (keyCount > 0) {
            received = true;
            PushDecoded(DecodeKeys(terminal.decoder, terminal.strings.keys, keyBytes, keyCount,
                                   terminal.keys, keysCapacity));
        }
        if (length < want) break;
    }
    SettleEscape(received);
    if (resized) Relayout();
    return true;
}

// The terminal from a known start: its size learnt, keypad keys on, attributes reset, cleared,
// and nothing of it known drawn, so the next frame draws it whole.
void StartScreen(bool flushNow = true) {
    ReadSize();
    Put(terminal.strings.smkx);
    Put(terminal.strings.sgr0);
    Put(terminal.strings.clear);
    if (flushNow) Flush();
    terminal.shownValid = 0;
    terminal.cursorRow = 0;
    terminal.cursorLook = -1;
    ConsoleTouchAll();
}

}  // namespace

// =========================================================================================
// The interface
// =========================================================================================

bool TerminalOpen(int fd) {
    if (terminal.open) return true;
    bool own = fd < 0;
    if (own) fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    termios saved{};
    if (!isatty(fd) || tcgetattr(fd, &saved) != 0) {
        if (own) close(fd);
        return false;
    }
    terminal = Terminal{};
    terminal.fd = fd;
    terminal.ownFd = own;
    terminal.saved = saved;
    LearnTerminalStrings(fd, terminal.strings);
    // xterm's default Alt is the eighth bit, which a UTF-8 terminal would send as a character.
    terminal.decoder.eightBitAlt =
        !LocaleIsUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));

    // Raw: every byte is a key, Ctrl-C included; reads return at once.
    termios raw = saved;
    MakeRaw(raw, 0);
    if (tcsetattr(fd, TCSADRAIN, &raw) != 0) {
        if (own) close(fd);
        terminal = Terminal{};
        return false;
    }
    // The keyboard starts empty, as the BIOS buffer does: what was typed on the terminal
    // before the door started (a shell's "clear", a daemon's keys) is not for the door.
    tcflush(fd, TCIFLUSH);
    terminal.open = true;
    HoldReports(true);
    // Cleared at the first frame, so that a console let go before it (TerminalWithdraw) has
    // written nothing.
    StartScreen(false);
    return true;
}

bool TerminalAttach(int fd, const char* term, int rows, int columns) {
    if (terminal.open) return false;
    terminal = Terminal{};
    terminal.fd = fd;
    terminal.ownFd = true;
    terminal.remote = true;
    terminal.rows = rows;
    terminal.columns = columns;
    LearnTerminalStrings(fd, terminal.strings, term);
    terminal.open = true;
    StartScreen();
    return true;
}

bool TerminalIsOpen() {
    return terminal.open;
}

bool TerminalIsRemote() {
    return terminal.open && terminal.remote;
}

void TerminalDetach(const char* why) {
    if (!terminal.open) return;
    terminal.endReason = why;
    TerminalClose();
}

void TerminalRelay(const char* bytes, std::size_t length) {
    if (!TerminalIsRemote()) return;
    while (length > 0) {
        std::size_t part = length < frameLengthLimit ? length : frameLengthLimit;
        WriteFrame(frameScreen, bytes, part);
        bytes += part;
        length -= part;
    }
}

int TerminalReadRelayed(uint8_t* keyBytes, std::size_t capacity, bool& resized) {
    resized = false;
    if (!TerminalIsRemote() || terminal.broken) return -1;
    std::size_t want = std::min(capacity, sizeof terminal.input);
    ssize_t n = ReadConnection(terminal.input, want);
    if (n <= 0) return static_cast<int>(n);
    std::size_t count = 0;
    if (!ReadFrames(terminal.input, static_cast<std::size_t>(n), keyBytes, count, resized)) {
        return -1;
    }
    return static_cast<int>(count);
}

void TerminalSize(int& rows, int& columns) {
    rows = terminal.rows;
    columns = terminal.columns;
}

int TerminalInputFd() {
    return terminal.open ? terminal.fd : -1;
}

void TerminalRender() {
    if (!terminal.open) return;
    const TerminalStrings& strings = terminal.strings;
    bool bell = false;
    uint32_t dirty = TakeConsoleChanges(bell);
    ConsoleView view = ConsoleState();
    if (terminal.clearPending) {
        Put(strings.sgr0);
        Put(strings.clear);
        terminal.clearPending = false;
    }
    int look = -1;  // what the terminal's attributes are, as far as this frame knows
    bool drew = false;
    for (int row = 1; row <= terminal.visibleRows; ++row) {
        if ((dirty & (1u << (row - 1))) == 0) continue;
        ShownCell cells[screenColumns];
        ComposeRow(view, row, cells);
        std::size_t bytes = sizeof(ShownCell) * static_cast<std::size_t>(terminal.visibleColumns);
        ShownCell* shown = terminal.shown[row - 1];
        if ((terminal.shownValid & (1u << (row - 1))) != 0 &&
            std::memcmp(shown, cells, bytes) == 0) {
            continue;
        }
        if (!drew) Put(strings.civis);  // a frame is drawn with the cursor out of sight
        drew = true;
        DrawRow(row, cells, look);
        std::memcpy(shown, cells, bytes);
        terminal.shownValid |= 1u << (row - 1);
    }
    if (bell) Put("\a", 1);

    int cursorRow = view.cursorRow < terminal.visibleRows ? view.cursorRow : terminal.visibleRows;
    int cursorColumn =
        view.cursorColumn < terminal.visibleColumns ? view.cursorColumn : terminal.visibleColumns;
    if (cursorRow < 1) cursorRow = 1;
    if (cursorColumn < 1) cursorColumn = 1;
    int cursorLook = CursorLook(view);
    // Drawing moved the cursor and hid it: after a frame both are set again, except that a
    // hidden cursor is hidden already.
    if (drew || cursorRow != terminal.cursorRow || cursorColumn != terminal.cursorColumn) {
        PutCup(cursorRow, cursorColumn);
        terminal.cursorRow = cursorRow;
        terminal.cursorColumn = cursorColumn;
    }
    if (drew || cursorLook != terminal.cursorLook) {
        if (cursorLook != 0 || !drew) PutCursorLook(cursorLook);
        terminal.cursorLook = cursorLook;
    }
    if (terminal.outputLength > 0) Flush();
}

bool TerminalReadInput() {
    if (!terminal.open) return false;
    if (terminal.remote) return ReadRemoteInput();
    bool received = false;
    for (;;) {
        pollfd ready{terminal.fd, POLLIN, 0};
        int r = poll(&ready, 1, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        if ((ready.revents & POLLNVAL) != 0) return false;
        // Never more bytes than the keyboard has room for keys (a byte gives at most one
        // key, and the decoder may still hold a cut sequence): the rest waits in the tty.
        int room = KeyboardRoom() - static_cast<int>(sizeof terminal.decoder.pending) - 1;
        if (room <= 0) break;
        std::size_t want = std::min(sizeof terminal.input, static_cast<std::size_t>(room));
        ssize_t n = read(terminal.fd, terminal.input, want);
        if (n == 0) return false;  // readable yet empty: hung up
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return false;  // EIO: the terminal has gone
        }
        auto length = static_cast<std::size_t>(n);
        received = true;
        PushDecoded(DecodeKeys(terminal.decoder, terminal.strings.keys, terminal.input, length,
                               terminal.keys, keysCapacity));
        if (length < want) break;
    }
    SettleEscape(received);
    return true;
}

int TerminalPendingEscapeMs() {
    if (!terminal.open || terminal.escapeDeadlineMs < 0) return -1;
    int64_t left = terminal.escapeDeadlineMs - MonotonicMs();
    return left > 0 ? static_cast<int>(left) : 0;
}

void TerminalResized() {
    // An attached console's size comes in its frames, not from this process's SIGWINCH.
    if (!terminal.open || terminal.remote) return;
    Relayout();
    TerminalRender();
}

void TerminalClose() {
    if (!terminal.open) return;
    TerminalRender();

    // The sysop's shell continues below what the door left on the screen.
    ConsoleView view = ConsoleState();
    int lastUsed = 0;
    for (int row = screenRows; row >= 1 && lastUsed == 0; --row) {
        for (int c = 1; c <= screenColumns; ++c) {
            const uint8_t* cell = CellOf(view, c, row);
            bool blank = (cell[0] == 0x00 || cell[0] == 0x20) && (cell[1] & 0x70) == 0;
            if (!blank) {
                lastUsed = row;
                break;
            }
        }
    }
    int target = view.cursorRow > lastUsed + 1 ? view.cursorRow : lastUsed + 1;
    Put(terminal.strings.sgr0);
    Put(terminal.strings.cnorm);
    Put(terminal.strings.rmkx);
    if (target > terminal.visibleRows) {
        PutCup(terminal.visibleRows, 1);
        Put("\r\n", 2);
    } else {
        PutCup(target, 1);
    }
    Flush();
    Release();
}

void TerminalWithdraw() {
    if (!terminal.open) return;
    if (terminal.remote) {
        TerminalClose();
        return;
    }
    // What the open prepared for the first frame is dropped unsent when no frame was drawn.
    if (!terminal.wrote) {
        terminal.outputLength = 0;
    } else {
        TerminalRender();
        Put(terminal.strings.sgr0);
        Put(terminal.strings.cnorm);
        Put(terminal.strings.rmkx);
        Flush();
    }
    Release();
}

void TerminalCloseInPlace() {
    if (!terminal.open) return;
    TerminalRender();
    Put(terminal.strings.sgr0);
    Put(terminal.strings.cnorm);
    Put(terminal.strings.rmkx);
    Put("\r", 1);
    Flush();
    Release();
}

void TerminalKeySignals(bool on) {
    if (!terminal.open || terminal.remote) return;
    termios modes{};
    if (tcgetattr(terminal.fd, &modes) != 0) return;
    if (on) {
        modes.c_lflag |= ISIG | NOFLSH;  // NOFLSH: what is on its way out still arrives
        modes.c_cc[VINTR] = 0x03;
        modes.c_cc[VQUIT] = _POSIX_VDISABLE;
        modes.c_cc[VSUSP] = _POSIX_VDISABLE;
    } else {
        modes.c_lflag &= ~static_cast<tcflag_t>(ISIG | NOFLSH);
    }
    tcsetattr(terminal.fd, TCSANOW, &modes);
}

void TerminalHandOver() {
    if (!terminal.open) return;
    TerminalRender();
    Put(terminal.strings.sgr0);
    Put(terminal.strings.cnorm);
    Put(terminal.strings.rmkx);
    Flush();
    if (!terminal.remote) tcsetattr(terminal.fd, TCSADRAIN, &terminal.saved);
}

void TerminalTakeBack() {
    if (!terminal.open) return;
    if (!terminal.remote) {
        // The program may have left its own modes: the door's start from the ones it found.
        termios raw = terminal.saved;
        MakeRaw(raw, 0);
        tcsetattr(terminal.fd, TCSADRAIN, &raw);
    }
    // What the program left half-typed is not the door's; the terminal's form of Alt stays.
    terminal.decoder.pendingLength = 0;
    terminal.escapeDeadlineMs = -1;
    StartScreen();
}

int TerminalFd() {
    return terminal.open ? terminal.fd : -1;
}

void TerminalEmergencyRestore() {
    // An attached console's client puts its own terminal back when the connection closes.
    if (!terminal.open || terminal.remote) return;
    // Prepared when the terminal opened: a signal handler may only write what is there.
    ssize_t ignored =
        write(terminal.fd, terminal.strings.emergency, terminal.strings.emergencyLength);
    (void)ignored;
    tcsetattr(terminal.fd, TCSANOW, &terminal.saved);
}
