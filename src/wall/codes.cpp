#include "wall/codes.h"

#include <array>
#include <cstring>

#include "control/guard.h"
#include "display/log.h"
#include "display/output.h"
#include "door/caller.h"
#include "door/config.h"
#include "platform/dos.h"
#include "platform/halt.h"
#include "platform/machine.h"
#include "platform/textfile.h"

namespace {

constexpr char graveAccent = '`';
constexpr char blank = ' ';
constexpr char commentMark = ';';
// The bytes the post editor takes from a caller's keys; DEL erases there.
constexpr uint8_t firstTypable = 0x20;
constexpr uint8_t lastTypable = 0xFE;
constexpr uint8_t deleteByte = 0x7F;

// Whether VNTREL.LAN is there at this moment. A directory search for every character
// would be the literal reading; the file can only come or go unseen while the scan waits,
// and a scan waits only in PA (the sysop may be in a shell meanwhile). So the search is
// made once per text, or once for all the texts of a section or of the wall drawn whole,
// when the first character that could start a word is met, and made again after PA, in the
// text itself or in a field's.
enum class FilterFile : uint8_t { Unknown, Present, Absent };

constexpr std::array<bool, 256> graveOnly = [] {
    std::array<bool, 256> stops{};
    stops[static_cast<uint8_t>(graveAccent)] = true;
    return stops;
}();

struct DisplayCodes {
    // The colours the codes last chose, kept across every text of the run. Colours set
    // elsewhere through SetColor do not change them.
    uint16_t codeForeground = 0;
    uint16_t codeBackground = 0;
    // VNTREL.LAN, upper-cased, in file order. Comments are never stored, so every stored
    // word has at least one character.
    Text filterWords[filterWordCount];
    int filterWordsStored = 0;
    // The bytes the scan stops at: the grave accent, and every byte a stored word can match
    // from, in either case (never the blank, where no match is tried). A character no word
    // starts with is passed over without the list.
    std::array<bool, 256> stopsScan = graveOnly;
    int expansionsLeft = 0;  // field expansions the text being shown may still make
    // Whether VNTREL.LAN is there, as last looked up, and how many holds keep that answer
    // across the texts being shown (a section's lines, inside the wall drawn whole).
    FilterFile filterFile = FilterFile::Unknown;
    int holds = 0;
    TextFile file;     // VNTREL.LAN or the configuration file, open only while read
    SearchRec search;  // the presence test of VNTREL.LAN
};

DisplayCodes codes;

const Text& FilterFileName() {
    static const Text name = MakeText("VNTREL.LAN");
    return name;
}

// --- the code table ------------------------------------------------------------------------

enum class CodeKind : uint8_t {
    None,
    Foreground,  // 0-9 ! @ # $ % ^
    Background,  // B0-B7
    Clear,       // *
    Field,       // CF PN UN UA UF: the code's own text when the field is empty
    Setting,     // SN BN: shown even when empty (then nothing shows)
    Title,       // ID
    Time,        // TM
    Date,        // DT
    Pause,       // PA
    Bell,        // BU, only while bellCodeAllowed is Y
};

struct Code {
    CodeKind kind = CodeKind::None;
    uint8_t letters = 0;          // consumed after the grave accent
    uint16_t colour = 0;          // Foreground, Background
    const Text* field = nullptr;  // Field, Setting
};

struct OneLetterCode {
    char letter;
    uint16_t colour;
};

// Code 0 is light green and ^ is black: the digits run 1 to 9 and 0 takes the tenth.
constexpr OneLetterCode foregroundCodes[] = {
    {'1', 1}, {'2', 2},  {'3', 3},  {'4', 4},  {'5', 5},  {'6', 6},  {'7', 7},  {'8', 8},
    {'9', 9}, {'0', 10}, {'!', 11}, {'@', 12}, {'#', 13}, {'$', 14}, {'%', 15}, {'^', 0},
};

// The colour a one-letter code's letter chooses, by the letter; -1 for none.
constexpr std::array<int8_t, 256> foregroundOf = [] {
    std::array<int8_t, 256> colours{};
    colours.fill(-1);
    for (const OneLetterCode& f : foregroundCodes) {
        colours[static_cast<uint8_t>(f.letter)] = static_cast<int8_t>(f.colour);
    }
    return colours;
}();

struct FieldCode {
    char letters[3];
    CodeKind kind;
    const Text* field;
};

const FieldCode fieldCodes[] = {
    {"CF", CodeKind::Field, &callerInfo.location},
    {"PN", CodeKind::Field, &callerInfo.phone},
    {"UN", CodeKind::Field, &callerInfo.userName},
    {"UA", CodeKind::Field, &callerInfo.alias},
    {"UF", CodeKind::Field, &callerInfo.firstName},
    {"SN", CodeKind::Setting, &doorConfig.sysopName},
    {"BN", CodeKind::Setting, &doorConfig.bbsName},
};

// Who wrote the text being shown. The sysop's texts may clear the screen and wait for a
// key; a caller's post is shown to every later caller, and there those two codes would
// act on each reader's screen and eat each reader's key, so in a caller's text they are
// no codes and show as typed. Colours, fields and the bell are the same for both.
enum class Writer : uint8_t { Sysop, Caller };

bool Is(const char* pair, char first, char second) {
    return pair[0] == first && pair[1] == second;
}

// What the grave accent at `at` starts. `fieldDepth` is how many field expansions the
// text is inside of.
//
// Field text is shown through DisplayText again, so an alias holding `UA, or a name and
// an alias holding each other's codes, would expand without end. Field expansion nests at
// most fieldNestingLimit levels; deeper, the field codes are no codes and so are shown as
// typed: the grave accent, then its two letters read as ordinary text.
Code Lookup(const Text& text, std::size_t at, int fieldDepth, Writer writer) {
    Code code;
    if (at + 1 >= text.length) return code;  // a grave accent at the end
    char c1 = UpperChar(text[at + 1]);
    int8_t colour = foregroundOf[static_cast<uint8_t>(c1)];
    if (colour >= 0) return {CodeKind::Foreground, 1, static_cast<uint16_t>(colour), nullptr};
    if (c1 == '*') {
        if (writer == Writer::Caller) return code;
        return {CodeKind::Clear, 1, 0, nullptr};
    }
    if (at + 2 >= text.length) return code;  // cut short by the end of the text
    char c2 = UpperChar(text[at + 2]);
    if (c1 == 'B' && c2 >= '0' && c2 <= '7') {
        return {CodeKind::Background, 2, static_cast<uint16_t>(c2 - '0'), nullptr};
    }
    for (const FieldCode& f : fieldCodes) {
        if (Is(f.letters, c1, c2)) {
            if (fieldDepth >= fieldNestingLimit || codes.expansionsLeft <= 0) return code;
            return {f.kind, 2, 0, f.field};
        }
    }
    if (Is("ID", c1, c2)) return {CodeKind::Title, 2, 0, nullptr};
    if (Is("TM", c1, c2)) return {CodeKind::Time, 2, 0, nullptr};
    if (Is("DT", c1, c2)) return {CodeKind::Date, 2, 0, nullptr};
    if (Is("PA", c1, c2) && writer == Writer::Sysop) return {CodeKind::Pause, 2, 0, nullptr};
    if (Is("BU", c1, c2) && SettingIs(doorConfig.bellCodeAllowed, 'Y')) {
        return {CodeKind::Bell, 2, 0, nullptr};
    }
    return code;
}

// --- output ----------------------------------------------------------------------------------

// The characters the scan shows between two codes, handed to Print as one text. A text shown
// never gives more characters than it holds (a mask takes one for each it hides), so the run
// of one text never passes the 255 a Text holds.
struct Run {
    Text text;

    void Add(char c) {
        if (text.length == textCapacity) Flush();  // cannot happen today; kept safe anyway
        text.data[text.length++] = c;
    }
    void Add(const char* bytes, std::size_t count) {
        if (text.length + count > textCapacity) Flush();  // as above
        std::memcpy(text.data + text.length, bytes, count);
        text.length = static_cast<uint8_t>(text.length + count);
    }
    void Flush() {
        if (text.length == 0) return;
        Print(text);
        text.length = 0;
    }
};

// --- the word filter -------------------------------------------------------------------------

bool FilterFilePresent() {
    if (codes.filterFile == FilterFile::Unknown) {
        bool found = FindFirst(FilterFileName(), faAnyFile, codes.search) == dosOk;
        codes.filterFile = found ? FilterFile::Present : FilterFile::Absent;
    }
    return codes.filterFile == FilterFile::Present;
}

void ForgetFilterFile() {
    codes.filterFile = FilterFile::Unknown;
}

// A text shown on its own looks the file up afresh; the lines of a section share one look.
void StartText() {
    codes.expansionsLeft = fieldExpansionLimit;
    if (codes.holds == 0) ForgetFilterFile();
}

bool MatchesAt(const Text& text, std::size_t at, const Text& word) {
    if (at + word.length > text.length) return false;
    for (std::size_t k = 0; k < word.length; ++k) {
        if (UpperChar(text[at + k]) != word[k]) return false;
    }
    return true;
}

// The length of the first listed word that matches at `at`, in table order; 0 for none.
std::size_t FilterMatch(const Text& text, std::size_t at) {
    for (int w = 0; w < codes.filterWordsStored; ++w) {
        if (MatchesAt(text, at, codes.filterWords[w])) return codes.filterWords[w].length;
    }
    return 0;
}

// --- the scan --------------------------------------------------------------------------------

void Show(const Text& text, int fieldDepth, Writer writer);

// A field met in a caller's text is shown as a caller's text too: the field's own bytes
// (a drop-file name, say) came from outside the sysop's hands as well.
void ShowField(const Code& code, char first, char second, int fieldDepth, Writer writer) {
    const Text& field = *code.field;
    if (code.kind == CodeKind::Field && field.Empty()) {
        Run typed;
        typed.Add(graveAccent);
        typed.Add(first);
        typed.Add(second);
        typed.Flush();
        return;
    }
    --codes.expansionsLeft;
    Show(TrimRight(field), fieldDepth + 1, writer);
}

void Carry(const Code& code, const Text& text, std::size_t at, int fieldDepth, Writer writer) {
    switch (code.kind) {
        case CodeKind::None:
            break;
        case CodeKind::Foreground:
            SetColor(code.colour, codes.codeBackground);
            codes.codeForeground = code.colour;
            break;
        case CodeKind::Background:
            SetColor(codes.codeForeground, code.colour);
            codes.codeBackground = code.colour;
            break;
        case CodeKind::Clear:
            ClearScreen();
            break;
        case CodeKind::Field:
        case CodeKind::Setting:
            ShowField(code, UpperChar(text[at + 1]), UpperChar(text[at + 2]), fieldDepth, writer);
            break;
        case CodeKind::Title:
            Print(callerInfo.doorTitle);
            break;
        case CodeKind::Time:
            ReadTime();
            Print(TimeWithSeconds());
            break;
        case CodeKind::Date:
            ReadDate();
            Print(DateWithDashes());
            break;
        case CodeKind::Pause:
            GetKey();
            ForgetFilterFile();
            break;
        case CodeKind::Bell:
            Bell();
            break;
    }
}

// The first byte at or after `from` the scan stops at, or the text's length.
std::size_t NextStop(const Text& text, std::size_t from) {
    auto stops = [&text](std::size_t at) {
        return static_cast<unsigned>(codes.stopsScan[static_cast<uint8_t>(text.data[at])]);
    };
    std::size_t i = from;
    // Four at a time: most bytes of a text are neither.
    while (i + 4 <= text.length && (stops(i) | stops(i + 1) | stops(i + 2) | stops(i + 3)) == 0) {
        i += 4;
    }
    while (i < text.length && stops(i) == 0) ++i;
    return i;
}

void Show(const Text& text, int fieldDepth, Writer writer) {
    // A code's own output (a colour, a field, a pause) comes after every character before it.
    Run run;
    // The characters from here on are shown as they stand, up to the next code or word.
    std::size_t shownFrom = 0;
    // Whether VNTREL.LAN is still to be looked for: at the first character a word could
    // start at (any but a blank), whether one does or not.
    auto lookupDue = [] {
        return codes.filterWordsStored > 0 && codes.filterFile == FilterFile::Unknown;
    };
    bool due = lookupDue();
    for (std::size_t i = 0; i < text.length; ++i) {
        if (!due) {
            // Until the next code or word start every byte is shown as it stands.
            i = NextStop(text, i);
            if (i == text.length) break;
        }
        char c = text[i];
        if (c != graveAccent) {
            if (!codes.stopsScan[static_cast<uint8_t>(c)]) {  // no word starts with it
                if (due && c != blank) {
                    FilterFilePresent();
                    due = false;
                }
                continue;
            }
            due = false;
            if (!FilterFilePresent()) continue;
            std::size_t matched = FilterMatch(text, i);
            if (matched == 0) continue;
            run.Add(text.data + shownFrom, i - shownFrom);
            // The mask once for each character; with no mask the word simply vanishes.
            char mask = doorConfig.filterMaskChar;
            for (std::size_t k = 0; mask != 0 && k < matched; ++k) run.Add(mask);
            i += matched - 1;
            shownFrom = i + 1;
            continue;
        }
        Code code = Lookup(text, i, fieldDepth, writer);
        if (code.kind == CodeKind::None) continue;  // shown, and what follows is ordinary text
        run.Add(text.data + shownFrom, i - shownFrom);
        run.Flush();
        Carry(code, text, i, fieldDepth, writer);
        i += code.letters;
        shownFrom = i + 1;
        due = lookupDue();  // a pause forgets the answer
    }
    run.Add(text.data + shownFrom, text.length - shownFrom);
    run.Flush();
}

void ForgetWordStarts() {
    codes.stopsScan = graveOnly;
}

char ReadOneCharacter() {
    Text line;
    IoCheck(TextReadLine(codes.file, line, 1));
    return OneCharacter(line);
}

}  // namespace

void DisplayText(const Text& text) {
    StartText();
    Show(text, 0, Writer::Sysop);
}

void DisplayLine(const Text& text) {
    DisplayText(text);
    PrintLine(Text{});
}

void DisplayCallerText(const Text& text) {
    StartText();
    Show(text, 0, Writer::Caller);
}

void DisplayCallerLine(const Text& text) {
    DisplayCallerText(text);
    PrintLine(Text{});
}

Text TypableOnly(const Text& text) {
    Text kept;
    for (std::size_t i = 0; i < text.length; ++i) {
        auto byte = static_cast<uint8_t>(text[i]);
        if (byte >= firstTypable && byte <= lastTypable && byte != deleteByte) {
            Append(kept, text[i]);
        }
    }
    return kept;
}

Text TrimRight(const Text& text) {
    Text t = text;
    while (t.length > 0 && t[t.length - 1u] == blank) --t.length;
    return t;
}

void LoadFilterWords() {
    codes.filterWordsStored = 0;
    for (Text& word : codes.filterWords) word = Text{};
    ForgetWordStarts();
    if (FindFirst(FilterFileName(), faAnyFile, codes.search) != dosOk) return;
    IoCheck(TextOpen(codes.file, FilterFileName()));
    while (codes.filterWordsStored < filterWordCount) {
        bool atEnd = false;
        IoCheck(TextAtEnd(codes.file, atEnd));
        if (atEnd) break;
        Text line;
        IoCheck(TextReadLine(codes.file, line));
        if (line.Empty() || line[0] == commentMark) continue;
        Text& word = codes.filterWords[codes.filterWordsStored++];
        word = UpperCase(line);
        auto first = static_cast<uint8_t>(word[0]);
        if (first != blank) codes.stopsScan[first] = true;
        if (first >= 'A' && first <= 'Z') codes.stopsScan[first + ('a' - 'A')] = true;
    }
    IoCheck(TextClose(codes.file));
}

void LoadDisplaySettings() {
    IoCheck(OpenConfiguration(codes.file));
    for (int line = 1; line <= 11; ++line) IoCheck(TextSkipLine(codes.file));
    doorConfig.bellCodeAllowed = ReadOneCharacter();
    IoCheck(TextSkipLine(codes.file));
    IoCheck(TextSkipLine(codes.file));
    doorConfig.filterMaskChar = ReadOneCharacter();
    IoCheck(TextClose(codes.file));
}

void HoldFilterFileLookup(bool held) {
    // Only the outermost hold looks afresh as it begins and forgets as it ends.
    if (held) {
        if (codes.holds++ == 0) ForgetFilterFile();
    } else if (codes.holds > 0 && --codes.holds == 0) {
        ForgetFilterFile();
    }
}

void ResetDisplayCodes() {
    codes.holds = 0;
    ForgetFilterFile();
    if (codes.file.file.handle >= 0) TextClose(codes.file);
    codes.codeForeground = 0;
    codes.codeBackground = 0;
    codes.filterWordsStored = 0;
    for (Text& word : codes.filterWords) word = Text{};
    ForgetWordStarts();
    doorConfig.bellCodeAllowed = 0;
    doorConfig.filterMaskChar = 0;
}
