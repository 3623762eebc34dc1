// The post composer: the entry screen, its four fields, and the two line editors.
#include <cstring>

#include "control/guard.h"
#include "display/output.h"
#include "door/config.h"
#include "platform/console.h"
#include "wall/choice.h"
#include "wall/screentext.h"
#include "wall/wall.h"

namespace {

// The fields: columns 3 to 77 of rows 11 to 14; the cursor waits on row 16 afterwards.
constexpr uint16_t fieldColumn = 3;
constexpr uint16_t firstFieldRow = 11;
constexpr uint16_t afterPostRow = 16;
// A wrapped line may use this column and no further.
constexpr int lastWrapColumn = 77;

constexpr uint8_t keyBackspace = 0x08;
constexpr uint8_t keyDelete = 0x7F;
constexpr uint8_t keyBlank = ' ';

enum class KeyRole : uint8_t { Enter, Erase, Typed, Dropped };

struct Composer {
    Text fieldRow;  // the fill characters of one empty field
    // The partial word that word wrap carried out of the line just finished: the next
    // line's initial text.
    Text wrapCarry;
};
Composer composer;

// What a key does in a field. A post is shown to every later caller, so only printable
// bytes (20h to FEh) go into it; control bytes, ESC above all, are dropped, so that nobody
// can plant terminal control sequences in the wall. Colours stay available through the
// grave-accent codes, which are printable. DEL, which many terminals send for the
// Backspace key, erases like BS.
KeyRole RoleOf(uint8_t key) {
    if (key == keyEnter) return KeyRole::Enter;
    if (key == keyBackspace || key == keyDelete) return KeyRole::Erase;
    if (key >= 0x20 && key <= 0xFE) return KeyRole::Typed;
    return KeyRole::Dropped;
}

// The fill character as a text: nothing at all when the setting is empty.
Text Fill() {
    Text fill;
    if (doorConfig.fieldFillChar != 0) Append(fill, doorConfig.fieldFillChar);
    return fill;
}

void PrintByte(uint8_t byte) {
    Text one;
    Append(one, static_cast<char>(byte));
    Print(one);
}

// The last character of `line` moves to the front of the carried word.
void CarryLastCharacter(Text& line) {
    Text carried;
    Append(carried, line[line.length - 1u]);
    Append(carried, composer.wrapCarry);
    composer.wrapCarry = carried;
    --line.length;
}

void DropLeadingBlank(Text& text) {
    if (text.Empty() || text[0] != ' ') return;
    std::memmove(text.data, text.data + 1, text.length - 1u);
    --text.length;
}

// Past column 77 the wrapped line ends: at the last blank typed, whose partial word goes
// on to the next line (the blank itself is dropped), or full where it stands.
void Wrap(Text& line, int wrapColumn) {
    if (wrapColumn == 0) return;
    static const Text rubOut = MakeText("\b \b");
    while (ConsoleWhereX() > wrapColumn && !line.Empty()) {
        CarryLastCharacter(line);
        Print(rubOut);
    }
    DropLeadingBlank(composer.wrapCarry);
}

Text Edit(std::size_t maxLength, const Text& initialText, bool wrapped) {
    // Taken before the carried word, which may be the initial text, empties.
    Text line = initialText;
    int wrapColumn = 0;
    if (wrapped) composer.wrapCarry = Text{};
    ShowEntry(Section::InputColour);
    Print(line);
    std::size_t next = line.length + 1u;  // the next free position
    bool finished = false;
    while (!finished) {
        auto x = static_cast<uint16_t>(ConsoleWhereX());
        auto y = static_cast<uint16_t>(ConsoleWhereY());
        ShowEntry(Section::InputColour);
        uint8_t key = GetKey();
        switch (RoleOf(key)) {
            case KeyRole::Enter:
                finished = true;
                break;
            case KeyRole::Erase:
                if (next > 1) {
                    --next;
                    PrintByte(keyBackspace);
                    ShowEntry(Section::FillColour);
                    Print(Fill());
                    GotoXY(static_cast<uint16_t>(x - 1), y);
                    --line.length;
                }
                break;
            case KeyRole::Typed:
                if (next <= maxLength) {
                    // A blank erased later still counts as the wrap point.
                    if (wrapped && key == keyBlank) wrapColumn = ConsoleWhereX();
                    PrintByte(key);
                    Append(line, static_cast<char>(key));
                    ++next;
                }
                break;
            case KeyRole::Dropped:
                break;
        }
        if (wrapped && ConsoleWhereX() > lastWrapColumn) {
            Wrap(line, wrapColumn);
            finished = true;
        }
    }
    PrintLine(Text{});
    return line;
}

}  // namespace

Text EditLine(std::size_t maxLength, const Text& initialText) {
    return Edit(maxLength, initialText, false);
}

Text EditWrappedLine(std::size_t maxLength, const Text& initialText) {
    return Edit(maxLength, initialText, true);
}

PostDraft EnterPost() {
    PostDraft draft;
    ShowEntry(Section::EntryScreen);
    composer.fieldRow = Text{};
    Text fill = Fill();
    for (std::size_t i = 0; i < postLineWidth; ++i) Append(composer.fieldRow, fill);
    for (int i = 0; i < postLineCount; ++i) {
        GotoXY(fieldColumn, static_cast<uint16_t>(firstFieldRow + i));
        ShowEntry(Section::FillColour);
        Print(composer.fieldRow);
    }
    GotoXY(fieldColumn, firstFieldRow);
    ShowEntry(Section::InputColour);
    composer.wrapCarry = Text{};
    draft.typedLines[0] = EditWrappedLine(postLineWidth, composer.wrapCarry);
    if (draft.typedLines[0].Empty()) {
        draft.postCancelled = true;
        return draft;
    }
    // Lines 2 and 3 wrap like line 1; an empty one ends the post there.
    for (int i = 1; i < postLineCount - 1; ++i) {
        GotoXY(fieldColumn, static_cast<uint16_t>(firstFieldRow + i));
        draft.typedLines[i] = EditWrappedLine(postLineWidth, composer.wrapCarry);
        if (draft.typedLines[i].Empty()) {
            GotoXY(1, afterPostRow);
            return draft;
        }
    }
    GotoXY(fieldColumn, firstFieldRow + postLineCount - 1);
    draft.typedLines[postLineCount - 1] = EditLine(postLineWidth, composer.wrapCarry);
    GotoXY(1, afterPostRow);
    return draft;
}

void ResetComposer() {
    composer = Composer{};
}
