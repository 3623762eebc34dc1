// Display codes and the word filter: what a remote ANSI caller receives for a text.
#include "wall/codes.h"

#include "door/caller.h"
#include "door/config.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "support/fixture.h"

namespace {

#define ESC "\x1B"

// Listed words: a comment, an empty line, a lower-case word, a word with a leading blank
// (it can never match) and one with a trailing blank (the blank is part of it), and ASS
// before ASSET, which hides the longer word.
const char* const filterFile =
    "; words the sysop does not want to see\r\n"
    "ASS\r\n"
    "ASSET\r\n"
    "\r\n"
    " HAT\r\n"
    "CAT \r\n"
    "zap\r\n"
    "UF\r\n";

enum class Caller { Standard, Empty, Blank };

void SetCaller(Caller kind) {
    CallerInfo& c = callerInfo;
    DoorConfig& d = doorConfig;
    if (kind == Caller::Standard) {
        c.location = MakeText("Springfield  ");
        c.phone = MakeText("555-1234");
        c.userName = MakeText("Joe Bassett");
        c.firstName = MakeText("Joe");
        c.alias = MakeText("Sp`4rky");
        d.sysopName = MakeText("Ann Marsh ");
        d.bbsName = MakeText("The  Board  ");
    } else {
        Text value = MakeText(kind == Caller::Blank ? "   " : "");
        c.location = c.phone = c.userName = c.firstName = c.alias = value;
        d.sysopName = d.bbsName = value;
    }
    c.doorTitle = MakeText("Van`1 ASS");
}

class Codes : public DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        ConsoleWindow(1, 1, 80, 23);
        ResetDisplayCodes();
        UseVirtualClock(LocalMicros(1997, 3, 7, 9, 5, 3));
        ConnectCaller();
        callerInfo.ansi = true;
    }
    static std::string Shown(std::string_view text) {
        DisplayText(MakeText(text));
        return CallerReceived();
    }
};

TEST_F(Codes, EveryCodeAndTheFilter) {
    struct Case {
        const char* text;
        const char* sent;
        Caller caller = Caller::Standard;
        char bell = 0;
        char mask = '*';
    };
    const Case cases[] = {
        // Foreground colours; code 0 is light green, ^ is black.
        {"`1`2`3`4`5`6`7`8", ESC "[0;34;40m" ESC "[0;32;40m" ESC "[0;36;40m" ESC "[0;31;40m" ESC
                                 "[0;35;40m" ESC "[0;33;40m" ESC "[0;37;40m" ESC "[0;1;30;40m"},
        {"`9`0`!`@`#`$`%`^",
         ESC "[0;1;34;40m" ESC "[0;1;32;40m" ESC "[0;1;36;40m" ESC "[0;1;31;40m" ESC
             "[0;1;35;40m" ESC "[0;1;33;40m" ESC "[0;1;37;40m" ESC "[0;30;40m"},
        // Backgrounds; before any foreground code the foreground is black.
        {"`B0`B1`B2`B3`B4`B5`B6`B7",
         ESC "[0;30;40m" ESC "[0;30;44m" ESC "[0;30;42m" ESC "[0;30;46m" ESC "[0;30;41m" ESC
             "[0;30;45m" ESC "[0;30;43m" ESC "[0;30;47m"},
        {"`$`B1x", ESC "[0;1;33;40m" ESC "[0;1;33;44m"
                       "x"},
        {"`b1", ESC "[0;30;44m"},
        {"`9Hello `%`UF`9!", ESC "[0;1;34;40m"
                                 "Hello " ESC "[0;1;37;40m"
                                 "Joe" ESC "[0;1;34;40m"
                                 "!"},
        {"a`*b", "a" ESC "[2J" ESC "[H"
                 "b"},
        // Fields: trimmed, codes inside them act, the filter applies.
        {"`CF|`PN|`UF", "Springfield|555-1234|Joe"},
        {"`ua!", "Sp" ESC "[0;31;40m"
                 "rky!"},
        {"`UN", "Joe B***ett"},
        {"[`SN][`bn]", "[Ann Marsh][The  Board]"},
        {"`CF`PN`UN`UA`UF[`SN`BN]", "`CF`PN`UN`UA`UF[]", Caller::Empty},
        {"`cf`ua", "`CF`UA", Caller::Empty},
        {"[`CF`PN`UN`UA`UF`SN`BN]", "[]", Caller::Blank},
        // ID, TM and DT are printed as they are: no codes, no filter.
        {"`ID", "Van`1 ASS"},
        {"`TM `DT `dt", "09:05:03 03-07-1997 03-07-1997"},
        // The bell only while line 12 says Y.
        {"`BU", "\a", Caller::Standard, 'Y'},
        {"`bu", "\a", Caller::Standard, 'y'},
        {"`BU", "`BU", Caller::Standard, 'N'},
        {"`BU", "`BU"},
        // No code: the accent is shown and what follows is ordinary text.
        {"`B8", "`B8"},
        {"`Z1 `B `", "`Z1 `B `"},
        {"`C", "`C"},
        {"``1", "`" ESC "[0;34;40m"},
        {"`ZAP", "`***"},
        // The filter: at every position, first listed word wins, never at a blank.
        {"CLASSIC", "CL***IC"},
        {"CLASSIC", "CLIC", Caller::Standard, 0, 0},
        {"   ", "   "},
        {"ASSET", "***ET"},
        {"A HAT", "A HAT"},
        {"CAT FOOD CATS", "****FOOD CATS"},
        {"Zapped", "***ped"},
        {"UF `UF", "** Joe"},
        {"CLAS", "CLAS"},
    };
    WriteFile("VNTREL.LAN", filterFile);
    for (const Case& c : cases) {
        ResetDisplayCodes();
        LoadFilterWords();
        doorConfig.bellCodeAllowed = c.bell;
        doorConfig.filterMaskChar = c.mask;
        SetCaller(c.caller);
        EXPECT_EQ(Visible(Shown(c.text)), Visible(c.sent)) << "text " << c.text;
    }
}

// The characters between two codes go out together: a word or a code at either end of a
// long stretch, and a whole text of masked words, must come out as they do in short texts,
// on the caller's side and on the sysop's screen alike.
TEST_F(Codes, LongStretchesKeepTheirWordsAndCodes) {
    struct Case {
        const char* name;
        std::string text;
        std::string sent;
        std::string screen;  // from the top row's first column on
        char mask = '*';
    };
    const std::string x252(252, 'x');
    std::string words, masks;
    for (int i = 0; i < 85; ++i) words += "ASS";
    masks.assign(255, '*');
    const Case cases[] = {
        {"word at the end", x252 + "ASS", x252 + "***", x252 + "***"},
        {"word at the start", "ASS" + x252, "***" + x252, "***" + x252},
        {"every character masked", words, masks, masks},
        {"every character vanishes", words, "", std::string(80, ' '), 0},
        {"accent at the end", x252 + "xx`", x252 + "xx`", x252 + "xx`"},
        {"code at the end", x252 + "`1x", x252 + ESC "[0;34;40mx", x252 + "x"},
        {"code first", "`1" + x252 + "x", ESC "[0;34;40m" + x252 + "x", x252 + "x"},
    };
    WriteFile("VNTREL.LAN", filterFile);
    SetCaller(Caller::Standard);
    for (const Case& c : cases) {
        ResetDisplayCodes();
        LoadFilterWords();
        doorConfig.filterMaskChar = c.mask;
        ConsoleClear();
        EXPECT_EQ(Visible(Shown(c.text)), Visible(c.sent)) << c.name;
        std::string local;
        for (int row = 1; row <= 4; ++row) local += ScreenRow(row);
        EXPECT_EQ(local.substr(0, c.screen.size()), c.screen) << c.name << ": the sysop's screen";
    }
}

TEST_F(Codes, ColoursAreRememberedAcrossTextsEvenWithoutAnsi) {
    callerInfo.ansi = false;
    EXPECT_EQ(Shown("`$x"), "x");
    callerInfo.ansi = true;
    EXPECT_EQ(Visible(Shown("`B1")), Visible(ESC "[0;1;33;44m"));
}

TEST_F(Codes, DisplayLineEndsInGreyAndRestoresTheColour) {
    DisplayLine(MakeText("`9x"));
    EXPECT_EQ(Visible(CallerReceived()), Visible(ESC "[0;1;34;40m"
                                                     "x" ESC "[0;37;40m\r\n" ESC "[0;1;34;40m"));
}

// Mended: field text is shown through the codes again, so an alias holding its own code
// would expand without end. Expansion nests at most eight fields deep; deeper the code is
// shown as typed.
TEST_F(Codes, FieldExpansionEndsEightLevelsDeep) {
    callerInfo.alias = MakeText("<`ua>");
    EXPECT_EQ(Shown("`UA"), "<<<<<<<<`ua>>>>>>>>");
    callerInfo.userName = MakeText("[`UA]");
    callerInfo.alias = MakeText("(`UN)");
    EXPECT_EQ(Shown("`UN"), "[([([([(`UN)])])])]");
}

TEST_F(Codes, FieldExpansionIsBoundedInAllAsWellAsInDepth) {
    // A name of ten `UN codes shown through `UN would expand ten to the 8th times: the whole
    // text gets fieldExpansionLimit expansions, and field codes past them show as typed.
    std::string tenCodes;
    for (int i = 0; i < 10; ++i) tenCodes += "`UN";
    callerInfo.userName = MakeText(tenCodes);
    std::string shown = Shown("`UN");
    ASSERT_FALSE(shown.empty());
    EXPECT_LE(shown.size(), std::size_t{fieldExpansionLimit} * tenCodes.size());
    for (std::size_t i = 0; i < shown.size(); i += 3) ASSERT_EQ(shown.substr(i, 3), "`UN") << i;
    // The limit never reaches the codes of a text's own level: 85 fit in 255 bytes.
    callerInfo.userName = MakeText("x");
    std::string many;
    for (int i = 0; i < 85; ++i) many += "`UN";
    EXPECT_EQ(Shown(many), std::string(85, 'x'));
}

TEST_F(Codes, TrimRightCutsTrailingBlanksOnly) {
    EXPECT_EQ(TrimRight(MakeText(" a b \t  ")), " a b \t");
    EXPECT_EQ(TrimRight(MakeText("    ")), "");
}

TEST_F(Codes, FilterTakesThirtyWordsAndSkipsComments) {
    std::string words = ";comment\n\n";
    for (int n = 1; n <= 31; ++n) words += "w" + std::to_string(n + 10) + "\n";
    WriteFile("VNTREL.LAN", words);
    doorConfig.filterMaskChar = '*';
    LoadFilterWords();
    EXPECT_EQ(Shown("W11 W40 W41 ;COMMENT"), "*** *** W41 ;COMMENT");
}

TEST_F(Codes, FilterFileIsReadOnceAndLookedForInEveryText) {
    doorConfig.filterMaskChar = '*';
    LoadFilterWords();
    WriteFile("VNTREL.LAN", "ASS\r\n");
    EXPECT_EQ(Shown("CLASSIC"), "CLASSIC") << "a file created later is never loaded";

    LoadFilterWords();
    EXPECT_EQ(Shown("CLASSIC"), "CL***IC");
    std::filesystem::remove(directory / "VNTREL.LAN");
    EXPECT_EQ(Shown("CLASSIC"), "CLASSIC") << "a removed file stops the filter";
}

TEST_F(Codes, DisplaySettingsComeFromLines12And15) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        char bell;
        char mask;
    };
    auto file = [](const char* line12, const char* line15) {
        std::vector<std::string> lines(16, "x");
        lines[11] = line12;
        lines[14] = line15;
        return lines;
    };
    const Case cases[] = {
        {"first characters", file("yes", "#!"), 'y', '#'},
        {"empty lines", file("", ""), 0, 0},
        {"twelve lines", std::vector<std::string>(12, "Y"), 'Y', 0},
        {"five lines", std::vector<std::string>(5, "N"), 0, 0},
    };
    for (const Case& c : cases) {
        std::string text;
        for (const std::string& line : c.lines) text += line + "\r\n";
        WriteFile("door.cfg", text);
        SetArguments({"door.cfg"});
        EXPECT_EQ(Run(LoadDisplaySettings), 0) << c.name;
        EXPECT_EQ(doorConfig.bellCodeAllowed, c.bell) << c.name;
        EXPECT_EQ(doorConfig.filterMaskChar, c.mask) << c.name;
    }
    SetArguments({"missing.cfg"});
    EXPECT_EQ(Run(LoadDisplaySettings), 2);
}

TEST_F(Codes, PauseTakesOneKeyAndShowsNothing) {
    PushKeys("xy");
    EXPECT_EQ(Shown("a`PAb"), "ab");
    EXPECT_EQ(ReadKey(), 'y');
}

// A caller's text is shown to every later caller: there the clear and the pause would act
// on each reader, so they show as typed, also inside a field it expands. Everything else
// acts as in the sysop's texts. A key is waiting throughout: none may be taken.
TEST_F(Codes, CallersTextShowsClearAndPauseAsTyped) {
    struct Case {
        const char* text;
        const char* sent;
        char bell = 0;
    };
    const Case cases[] = {
        {"a`*b`PAc`pa", "a`*b`PAc`pa"},
        {"`*", "`*"},
        {"`P", "`P"},
        {"`4red`B1", ESC "[0;31;40m"
                         "red" ESC "[0;31;44m"},
        {"[`UF|`CF]", "[Joe|Springfield]"},
        {"`UA", "Sp" ESC "[0;31;40m"
                "rky"},
        {"`BU", "", 'Y'},
        {"`BU", "`BU", 'N'},
        {"CLASSIC`*", "CL***IC`*"},
        {"`ID `TM", "Van`1 ASS 09:05:03"},
    };
    WriteFile("VNTREL.LAN", filterFile);
    for (const Case& c : cases) {
        ResetDisplayCodes();
        LoadFilterWords();
        doorConfig.bellCodeAllowed = c.bell;
        doorConfig.filterMaskChar = '*';
        SetCaller(Caller::Standard);
        PushKeys("k");
        DisplayCallerText(MakeText(c.text));
        EXPECT_EQ(Visible(CallerReceived()), Visible(c.sent)) << "text " << c.text;
        EXPECT_TRUE(KeyPressed()) << "text " << c.text;
        ReadKey();
    }

    // A field a caller's text expands is shown the same way; the sysop's texts still
    // clear and pause in it.
    SetCaller(Caller::Standard);
    callerInfo.alias = MakeText("x`PAy`*z");
    PushKeys("k");
    DisplayCallerText(MakeText("`UA"));
    EXPECT_EQ(CallerReceived(), "x`PAy`*z");
    EXPECT_TRUE(KeyPressed());
    EXPECT_EQ(Visible(Shown("`UA")), Visible("xy" ESC "[2J" ESC "[H"
                                             "z"));
    EXPECT_FALSE(KeyPressed()) << "the sysop's text waited for the key";
}

TEST_F(Codes, CallersLineEndsLikeDisplayLine) {
    PushKeys("k");
    DisplayCallerLine(MakeText("`9`PA"));
    EXPECT_EQ(Visible(CallerReceived()), Visible(ESC "[0;1;34;40m"
                                                     "`PA" ESC "[0;37;40m\r\n" ESC "[0;1;34;40m"));
    EXPECT_TRUE(KeyPressed());
}

TEST_F(Codes, TypableOnlyKeepsWhatAPostCanHold) {
    struct Case {
        std::string given;
        std::string kept;
    };
    const Case cases[] = {
        {"Gil Tanner", "Gil Tanner"},
        {"\x1B]0;owned\x07Gil\x1B[2J", "]0;ownedGil[2J"},
        {std::string("\x00\x01\x1F \x7F~\x80\xFE\xFF", 9), " ~\x80\xFE"},
        {"\r\n\t", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Visible(std::string(TypableOnly(MakeText(c.given)).View())), Visible(c.kept))
            << Visible(c.given);
    }
}

}  // namespace
