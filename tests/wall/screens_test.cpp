// The demo's screens byte for byte: every section of its VNTREL.STR, the wall with three
// posts, and the post editor, as the caller receives them and as the sysop's screen shows
// them. Each is kept as a text file under tests/wall/screens/ (the bytes sent, the rows
// drawn, their attributes, the cursor), so a change in how output is made that alters a
// single byte sent or a single cell drawn fails here with a diff of the screen;
// `VANTREL_UPDATE_SCREENS=1 ctest -R Screens` writes the files anew once a change is meant.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "door/caller.h"
#include "door/config.h"
#include "platform/console.h"
#include "platform/host/cp437.h"
#include "support/fixture.h"
#include "wall/codes.h"
#include "wall/golden.h"
#include "wall/posts.h"
#include "wall/screentext.h"
#include "wall/wall.h"

namespace {

const std::filesystem::path screens =
    std::filesystem::path(VANTREL_SOURCE_DIR) / "tests/wall/screens";

// --- the screens as text ---------------------------------------------------------------------
// Each form gives every byte a text of its own, so the files keep all that was sent and
// drawn: printable ASCII as itself, the other bytes the code page draws as their glyphs in
// UTF-8, and a byte without a glyph of its own (or none that shows) in an escape.

void AppendGlyph(std::string& out, uint8_t byte) {
    char utf8[utf8GlyphLimit];
    out.append(utf8, EncodeUtf8(Cp437ToUnicode(byte), utf8));
}

void AppendHex(std::string& out, uint8_t byte) {
    static const char digits[] = "0123456789ABCDEF";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 15];
}

// Whether `bytes` holds a cursor position (ESC [ row ; column H) at `at`.
bool CursorPositionAt(const std::string& bytes, std::size_t at) {
    std::size_t i = at;
    auto digits = [&bytes, &i] {
        std::size_t from = i;
        while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9') ++i;
        return i > from;
    };
    if (bytes.compare(i, 2, "\x1B[") != 0) return false;
    i += 2;
    if (!digits() || i >= bytes.size() || bytes[i++] != ';' || !digits()) return false;
    return i < bytes.size() && bytes[i] == 'H';
}

// The bytes sent, a line of the file after each LF and before each cursor position, so that
// what goes to one row of the screen stands on a line. Controls are escaped (ESC as \e),
// bytes 80h to FEh are glyphs; a blank ending the last line is \x20, so that no line ends
// in one.
std::string SentForm(const std::string& bytes) {
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const char c = bytes[at];
        auto byte = static_cast<uint8_t>(c);
        if (!out.empty() && out.back() != '\n' && CursorPositionAt(bytes, at)) out += '\n';
        switch (byte) {
            case '\\':
                out += "\\\\";
                break;
            case 0x1B:
                out += "\\e";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n\n";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\a':
                out += "\\a";
                break;
            default:
                if (byte >= 0x20 && byte < 0x7F) {
                    out += c;
                } else if (byte >= 0x80 && byte < 0xFF) {
                    AppendGlyph(out, byte);
                } else {
                    AppendHex(out, byte);
                }
        }
    }
    if (!out.empty() && out.back() == ' ') {
        out.pop_back();
        AppendHex(out, ' ');
    }
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out;
}

// A row's characters as the console draws them, trailing blanks cut. NUL (drawn blank) and
// FFh (a blank that is no space) are escaped, and so is the backslash that escapes.
std::string RowForm(const uint8_t* cells) {
    std::string out;
    for (int column = 0; column < screenColumns; ++column) {
        uint8_t byte = cells[2 * column];
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte == 0x00 || byte == 0xFF) {
            AppendHex(out, byte);
        } else {
            AppendGlyph(out, byte);
        }
    }
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

// A row's attributes as runs of columns: "1-10 1F, 11 70, 12-80 07".
std::string AttributeForm(const uint8_t* cells) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int first = 0; first < screenColumns;) {
        uint8_t attribute = cells[2 * first + 1];
        int last = first;
        while (last + 1 < screenColumns && cells[2 * (last + 1) + 1] == attribute) ++last;
        if (!out.empty()) out += ", ";
        out += std::to_string(first + 1);
        if (last > first) out += "-" + std::to_string(last + 1);
        out += " ";
        out += digits[attribute >> 4];
        out += digits[attribute & 15];
        first = last + 1;
    }
    return out;
}

std::string RowNumber(int row) {
    return (row < 10 ? "0" : "") + std::to_string(row);
}

// The whole file of a screen: what was sent, then every cell, character and attribute, and
// the cursor, as the sysop's screen shows it after them.
std::string ScreenFile(const std::string& title, const std::string& sent) {
    ConsoleView view = ConsoleState();
    std::string out = "# " + title + "\n";
    out += "## sent, " + std::to_string(sent.size()) + " bytes\n" + SentForm(sent);
    out += "## drawn, the cursor at column " + std::to_string(view.cursorColumn) + " of row " +
           std::to_string(view.cursorRow) + "\n";
    for (int row = 1; row <= screenRows; ++row) {
        out += RowNumber(row) + "|" + RowForm(view.cells + (row - 1) * screenColumns * 2) + "\n";
    }
    out += "## attributes, by runs of columns: background and foreground in hex\n";
    for (int row = 1; row <= screenRows; ++row) {
        out +=
            RowNumber(row) + " " + AttributeForm(view.cells + (row - 1) * screenColumns * 2) + "\n";
    }
    return out;
}

// --- the tests ---------------------------------------------------------------------------------

// The files keep every byte sent and every cell drawn only while each form gives each byte
// a text of its own, whatever stands beside it, and no line of a file ends in a blank that
// an editor might cut.
TEST(ScreenForms, EveryByteHasATextOfItsOwn) {
    std::set<std::string> sent, sentLast, rows, attributes;
    for (int value = 0; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        sent.insert(SentForm(std::string("a") + byte + "[1;1H"));
        sentLast.insert(SentForm(std::string("a") + byte));
        uint8_t cells[2 * screenColumns];
        for (int column = 0; column < screenColumns; ++column) {
            cells[2 * column] = ' ';
            cells[2 * column + 1] = 0x07;
        }
        cells[2 * 40] = static_cast<uint8_t>(value);
        rows.insert(RowForm(cells));
        cells[2 * 40 + 1] = static_cast<uint8_t>(value);
        attributes.insert(AttributeForm(cells));
    }
    EXPECT_EQ(sent.size(), 256u);
    EXPECT_EQ(sentLast.size(), 256u);
    EXPECT_EQ(rows.size(), 256u);
    EXPECT_EQ(attributes.size(), 256u);
    for (const std::string& form : sentLast) EXPECT_NE(form[form.size() - 2], ' ') << form;
}

class DemoScreens : public DoorTest {
  protected:
    // Everything the pinned digests could depend on is fixed here: copies of the demo's files, the
    // caller's fields and the settings. Changing any value may change digests in both tests. The
    // base SetUp comes first, and the tests work on copies, leaving the demo's own files alone.
    void SetUp() override {
        DoorTest::SetUp();
        std::filesystem::path demo = std::filesystem::path(VANTREL_SOURCE_DIR) / "demo";
        for (const char* f : {"VNTREL.STR", "VNTREL.LAN", "VNTREL.TWT", "VNTREL.EMO"}) {
            std::filesystem::copy_file(demo / f, directory / f);
            // A fresh copy would carry the current time; a fixed modification time makes the files
            // look the same in every run.
            timespec past[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
            utimensat(AT_FDCWD, (directory / f).c_str(), past, 0);
        }
        ConnectCaller();
        callerInfo.ansi = true;
        callerInfo.userName = MakeText("Ann Reader");
        callerInfo.firstName = MakeText("Ann");
        // The alias consists of the two words that the test texts also carry, in another mix of
        // case, so a field can bring them in as well as an argument.
        callerInfo.alias = MakeText("Darn Heck");
        callerInfo.doorTitle = MakeText("Vantrel 4.0");
        doorConfig.showPostDates = 'Y';
        doorConfig.fieldFillChar = '\xFA';
        doorConfig.filterMaskChar = '*';
        doorConfig.bbsName = MakeText("Harbour Lights BBS");
        LoadFilterWords();
    }

    // The ids of the demo's sections, in file order.
    static std::vector<std::string> DemoIds() {
        // Read from the source tree in binary mode, so line ends arrive as stored and the carriage
        // return is removed by hand below.
        std::ifstream in(std::filesystem::path(VANTREL_SOURCE_DIR) / "demo" / "VNTREL.STR",
                         std::ios::binary);
        std::vector<std::string> ids;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Any line that starts with a tilde counts, with the rest of the line as the id. That
            // is why the whole "~END (the last section needs a line after it)" line has rows in
            // the table.
            if (!line.empty() && line[0] == '~') ids.push_back(line.substr(1));
        }
        return ids;
    }
};

// One screen, compared with its file in `folder`, whose names the test collects.
struct ScreenFiles {
    std::filesystem::path folder;
    std::set<std::string> names;

    void Expect(const std::string& name, const std::string& title, const std::string& sent) {
        EXPECT_TRUE(names.insert(name + ".txt").second) << "two screens named " << name;
        golden::ExpectFile(folder / (name + ".txt"), ScreenFile(title, sent), title);
    }
    // Every file in the folder is a screen this test made.
    void ExpectNoOthers() const { golden::ExpectNoOtherFiles(folder, names); }
};

TEST_F(DemoScreens, EverySectionWithItsCodesAndTheFilter) {
    // Each section by its id twice: with an argument that carries codes and listed words,
    // then with a field code whose text holds them.
    const std::string withCodes = "`42 darn`7 heck|S";
    const std::string fieldCode = "`UA";
    ScreenFiles files{screens / "sections", {}};
    std::vector<std::string> ids = DemoIds();
    ASSERT_FALSE(ids.empty());
    for (const std::string& id : ids) {
        // The file is named by the id's first word ("END (the last ...)" is END.txt).
        const std::string name = id.substr(0, id.find(' '));
        ShowEntryById(MakeText(id), MakeText(withCodes));
        files.Expect(name, "section " + id + " with the argument " + withCodes, CallerReceived());
        ShowEntryById(MakeText(id), MakeText(fieldCode));
        files.Expect(name + "-again", "section " + id + " again, with the argument " + fieldCode,
                     CallerReceived());
    }
    // Every section the wall names, twice over, as the wall asks for them.
    struct Round {
        const char* name;
        const char* title;
    };
    const Round rounds[] = {
        {"by-enumerator", "every section the wall names, by its enumerator"},
        {"by-enumerator-again", "every section the wall names, by its enumerator, again"},
    };
    for (const Round& round : rounds) {
        ShowEntry(Section::NotDeletable, MakeText("3"));
        for (int s = 2; s <= static_cast<int>(Section::EntryScreen); ++s) {
            ShowEntry(static_cast<Section>(s));
        }
        files.Expect(round.name, round.title, CallerReceived());
    }
    files.ExpectNoOthers();
}

TEST_F(DemoScreens, TheWallAndTheEditor) {
    // Three posts: plain, with an emote, and plain with codes and listed words in every line.
    const char* headers[] = {"!F!Ann Reader", "!E!Bo Lantern `#(grins)", "!F!`9Cy Harbour"};
    for (int slot = 0; slot < wallSlots; ++slot) {
        wallRecord.headers[slot] = MakeText(headers[slot]);
        wallRecord.dates[slot] = MakeText("03/07/97");
        wallRecord.times[slot] = MakeText(slot == 1 ? "" : "21:05");
        for (int i = 0; i < linesPerPost; ++i) {
            wallRecord.lines[slot * linesPerPost + i] = MakeText(
                i == 3 ? "" : "`%The tide came in early, darn it; the boats are `$HeCk `*home`PA.");
        }
    }
    ScreenFiles files{screens / "wall", {}};
    ShowEntry(Section::WallScreen);
    ShowWall();
    ShowEntry(Section::MenuWithDelete);
    files.Expect("three-posts", "the wall with three posts, and the menu with D", CallerReceived());
    CallerTypes("Hello `4darn`0 world, HECK\r`UNsecond\r\r");
    EXPECT_EQ(Run([] { EnterPost(); }), 0);
    files.Expect("editor", "the post editor after two lines typed", CallerReceived());
    files.ExpectNoOthers();
}

}  // namespace
