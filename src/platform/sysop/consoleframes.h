// The frames between the sysop's console client (`--attach`) and the door it watches: each
// frame a type byte, a two-byte length (high byte first) and that many bytes. Pure: a reader
// fed one byte at a time, and the hello's fields checked here, where no descriptor is touched.
#pragma once

#include <cstddef>
#include <cstdint>

// --- frame types ----------------------------------------------------------------------------
// Client to door.
constexpr uint8_t frameHello = 'H';   // the first frame: magic, flags, rows, columns, TERM
constexpr uint8_t frameKeys = 'K';    // what the sysop typed, as the terminal sent it
constexpr uint8_t frameResize = 'R';  // rows, columns
// Door to client.
constexpr uint8_t frameScreen = 'S';  // bytes for the sysop's terminal, as they are
constexpr uint8_t frameEnded = 'E';   // the console is over: why, as one line of text
constexpr uint8_t frameHeld = 'B';    // another console holds the door: by whom

constexpr std::size_t frameHeaderSize = 3;
constexpr std::size_t frameLengthLimit = 0xFFFF;
// Frames the reader keeps whole (hello, resize, ended, held) are never longer than this;
// keys and screen bytes stream through.
constexpr std::size_t frameKeptLimit = 128;

// A client speaking another version of the frames says another magic, and is refused.
constexpr char consoleMagic[] = "VNTRLC1";
constexpr std::size_t consoleMagicSize = sizeof consoleMagic - 1;
constexpr uint8_t helloForce = 0x01;  // take the door over from a console that holds it

constexpr std::size_t termNameLimit = 63;
constexpr int consoleSizeLimit = 1000;  // rows or columns: anything larger is no terminal

// --- reading ----------------------------------------------------------------------------------
enum class FrameRead : uint8_t {
    Nothing,  // the byte was part of a header or of a kept frame not yet complete
    Byte,     // one byte of a streamed frame (keys, screen): `byte`
    Frame,    // a kept frame is complete: `type`, `kept`, `keptLength`
    Bad,      // an unknown type or a kept frame too long: the stream cannot be trusted
};

enum class ReaderState : uint8_t { Type, LengthHigh, LengthLow, Payload, Broken };

struct FrameReader {
    ReaderState state = ReaderState::Type;
    uint8_t type = 0;
    std::size_t length = 0;  // the payload's length, and what is left of it
    std::size_t left = 0;
    uint8_t kept[frameKeptLimit] = {};
    std::size_t keptLength = 0;
    uint8_t byte = 0;
};

// Feeds one byte. After Bad every further byte is Bad too.
FrameRead ReadFrameByte(FrameReader& reader, uint8_t byte);

// --- the hello and the resize -----------------------------------------------------------------
struct ConsoleHello {
    bool force = false;
    int rows = 0;
    int columns = 0;
    char term[termNameLimit + 1] = {};
};

// A terminal type name terminfo is safe to be asked for: letters, digits and "+-._", not
// starting with a dot; never a path.
bool TermNameUsable(const char* name, std::size_t length);
// Why a hello will not do (nullptr when it will), with its fields in `hello`.
const char* ParseHello(const uint8_t* payload, std::size_t length, ConsoleHello& hello);
// False when the payload is no size: two big-endian numbers, each 1 to consoleSizeLimit - 1.
bool ParseResize(const uint8_t* payload, std::size_t length, int& rows, int& columns);

// --- writing ------------------------------------------------------------------------------------
// The header of a frame of `length` bytes (at most frameLengthLimit) at `out`.
void PutFrameHeader(uint8_t* out, uint8_t type, std::size_t length);
// A whole hello frame at `out` (room for frameHeaderSize + frameKeptLimit); its size.
std::size_t BuildHello(uint8_t* out, bool force, int rows, int columns, const char* term);
// A whole resize frame (7 bytes) at `out`; its size.
std::size_t BuildResize(uint8_t* out, int rows, int columns);
