// The save dialog: the save, anonymity and emote questions, the emote draw from
// VNTREL.EMO, the post stored at the bottom of the wall, and its lines in the log.
#include "display/log.h"
#include "display/output.h"
#include "door/caller.h"
#include "door/config.h"
#include "net/spool.h"
#include "platform/clock.h"
#include "platform/halt.h"
#include "platform/textfile.h"
#include "wall/choice.h"
#include "wall/codes.h"
#include "wall/posts.h"
#include "wall/screentext.h"
#include "wall/wall.h"

Text emoteLine;

namespace {

constexpr char emoteFileName[] = "VNTREL.EMO";
constexpr std::size_t emoteCapacity = 40;
constexpr std::size_t postHeaderCapacity = 71;
constexpr int emoteAttempts = 5;
constexpr char commentMark = ';';
// The line count plus one is kept in 8 bits, so VNTREL.EMO offers at most 254 lines: a
// longer file is taken as its first 254 lines, and a file of 255 lines does not wrap the
// count to 0 (which would never read a line).
constexpr uint32_t emoteLineLimit = 254;
// Draws before the emote is taken from the top of the file instead (see PickEmote).
constexpr int drawLimit = 4096;
constexpr uint32_t generatorFactor = 134775813;

struct SaveDialog {
    uint32_t seed = 0;  // 0 at every start: each run draws the same emotes in turn
    Text postHeader;
    TextFile emotes;
    uint32_t linesTaken = 0;  // lines of VNTREL.EMO read since its top
};
SaveDialog save;

// --- questions ------------------------------------------------------------------------------

// The answer is echoed without a line end, Enter as the default letter.
char YesNo(char defaultLetter) {
    char answer = YesNoAnswer(defaultLetter);
    Text echo;
    Append(echo, answer);
    Print(echo);
    return answer;
}

// --- VNTREL.EMO -----------------------------------------------------------------------------

const Text& EmoteFileName() {
    static const Text name = MakeText(emoteFileName);
    return name;
}

// The file-error rule, with the file closed first.
void Check(int error) {
    if (error == dosOk) return;
    if (save.emotes.file.handle >= 0) TextClose(save.emotes);
    IoCheck(error);
}

// The end of VNTREL.EMO by the text-file rule: a line end before it is one more line.
bool AtFileEnd() {
    bool atEnd = false;
    Check(TextAtEnd(save.emotes, atEnd));
    return atEnd;
}

bool AtListEnd() {
    return save.linesTaken >= emoteLineLimit || AtFileEnd();
}

void OpenEmotes() {
    Check(TextOpen(save.emotes, EmoteFileName()));
    save.linesTaken = 0;
}

void CloseEmotes() {
    Check(TextClose(save.emotes));
}

void ReadEmote(Text& line) {
    Check(TextReadLine(save.emotes, line, emoteCapacity));
    ++save.linesTaken;
}

// Comments and empty lines are never offered.
bool Usable(const Text& line) {
    return !line.Empty() && line[0] != commentMark;
}

// --- the post -------------------------------------------------------------------------------

void BuildEmoteHeader(const Text& name) {
    Text header = MakeText(emoteHeaderMark);
    Append(header, TrimRight(name));
    Append(header, ' ');
    Append(header, emoteLine);
    save.postHeader = LeftPart(TypableOnly(header), postHeaderCapacity);
}

// Up to five emotes; the fifth stands, whatever the answer. Without a usable emote in the
// file the post keeps its plain header.
void OfferEmotes(const Text& name) {
    int attempt = 0;
    bool accepted = false;
    while (!accepted && attempt < emoteAttempts) {
        ++attempt;
        ShowEntry(Section::EmoteDraw);
        if (!PickEmote()) return;
        ShowEntry(Section::EmoteOffer, emoteLine);
        ShowEntry(Section::KeepEmoteQuestion, emoteLine);
        accepted = YesNo('Y') == 'Y';
        BuildEmoteHeader(name);
    }
    if (attempt == emoteAttempts) {
        PrintLine(Text{});
        PrintLine(Text{});
        ShowEntry(Section::EmoteAttemptsUsed);
        Delay(1000);
    }
}

// The post's whole block in one write, once it is stored: a post that did not reach the
// wall leaves no line, a stop after the save cannot drop the lines, and the blocks of nodes
// saving at the same moment do not interleave.
void LogStoredPost() {
    static const Text blankLine = MakeText(" ");
    Text lines[logBlockLines] = {MakeText("  Entered post."), MakeText("  Wrote..."), blankLine};
    std::size_t count = 3;
    constexpr int newest = wallSlots - 1;
    for (int i = 0; i < linesPerPost; ++i) {
        Text line = MakeText("\xFA ");
        Append(line, wallRecord.lines[newest * linesPerPost + i]);
        lines[count++] = line;
    }
    lines[count++] = blankLine;
    WriteLogLines(lines, count);
}

}  // namespace

uint32_t DrawNumber(uint32_t n) {
    save.seed = save.seed * generatorFactor + 1u;
    return static_cast<uint32_t>((static_cast<uint64_t>(save.seed) * n) >> 32);
}

// Each draw reads on from where the last one stopped, r - 1 lines for a draw of r, and the
// last line read is the emote unless it is a comment or empty. Where the documented draw
// could go on for ever it is made to end:
// - A file without one usable line offers no emote: the post keeps its "!F!" header.
// - Once a draw has read to the end of the file, the next one reads on from its top
//   again, so a usable line is always within reach.
// - A file of 255 lines or more is taken as its first 254 (the count is 8 bits).
// - After drawLimit draws without a usable line (the generator would have to miss every
//   usable line thousands of times) the first usable line from the top is the emote.
bool PickEmote() {
    OpenEmotes();
    uint32_t lines = 0;
    bool anyUsable = false;
    Text line;
    while (!AtListEnd()) {
        ReadEmote(line);
        ++lines;
        if (Usable(line)) anyUsable = true;
    }
    CloseEmotes();
    if (!anyUsable) return false;
    const uint32_t count = lines + 1;  // as the door always counted: one more than the lines
    OpenEmotes();
    bool found = false;
    for (int draws = 0; !found && draws < drawLimit; ++draws) {
        uint32_t r = DrawNumber(count);
        for (uint32_t i = 1; i < r && !AtListEnd(); ++i) ReadEmote(emoteLine);
        found = Usable(emoteLine);
        if (!found && AtListEnd()) {
            CloseEmotes();
            OpenEmotes();
        }
    }
    if (!found) {
        CloseEmotes();
        OpenEmotes();
        while (!Usable(emoteLine) && !AtListEnd()) ReadEmote(emoteLine);
        // Not there only when the sysop emptied the file since it was counted.
        found = Usable(emoteLine);
    }
    CloseEmotes();
    return found;
}

void FinishPost(const PostDraft& draft) {
    if (draft.postCancelled) return;
    ShowEntry(Section::SaveQuestion);
    if (YesNo('Y') == 'N') return;
    Text name = callerInfo.userName;
    if (SettingIs(doorConfig.anonymousAllowed, 'Y')) {
        PrintLine(Text{});
        ShowEntry(Section::AnonymousQuestion);
        if (YesNo('N') == 'Y') name = doorConfig.anonymousName;
    }
    // The name goes to every later reader of the wall, and a host may put anything in
    // it, ESC and BEL too: the header and the author keep only what a caller could have
    // typed into a post.
    name = TypableOnly(name);
    Text plain = MakeText(plainHeaderMark);
    Append(plain, name);
    save.postHeader = LeftPart(plain, postHeaderCapacity);
    if (SettingIs(doorConfig.emotesEnabled, 'Y')) {
        ShowEntry(Section::EmoteQuestion);
        if (YesNo('Y') == 'Y') OfferEmotes(name);
    }
    DisplayLine(Text{});
    ShowEntry(Section::Saving);
    // The lines follow the save at once: no interrupt point comes between, so no stop does.
    AddPost(save.postHeader, name, draft.typedLines[0], draft.typedLines[1], draft.typedLines[2],
            draft.typedLines[3]);
    LogStoredPost();
    // Written once the wall's own rename is on disk: the other boards' copies never hold up
    // the save, and without VNTREL.NET nothing is done.
    ExportNewestPost();
    Delay(700);
    ShowEntry(Section::WallWritten);
    Delay(700);
}

void ResetSaveDialog() {
    if (save.emotes.file.handle >= 0) TextClose(save.emotes);
    save.seed = 0;
    save.postHeader = Text{};
    save.linesTaken = 0;
    emoteLine = Text{};
}
