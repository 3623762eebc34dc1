// The save dialog as a table of answers, the emote draw from VNTREL.EMO, and the post's
// lines in the log, run in-process with a VNTREL.STR whose sections name themselves.
#include <cerrno>
#include <set>
#include <vector>

#include "door/caller.h"
#include "door/config.h"
#include "platform/host/syscalls.h"
#include "platform/machine.h"
#include "platform/model/bus.h"
#include "platform/signals.h"
#include "support/fixture.h"
#include "wall/posts.h"
#include "wall/wall.h"

namespace {

// Every section shows its id in brackets; the emote section shows the emote too.
std::string ScreenTexts() {
    std::string s;
    for (const char* id : {"4", "19", "20", "21", "23", "24", "26", "27"}) {
        s += std::string("~") + id + "\r\n[" + id + "]<\r\n";
    }
    return s + "~22\r\n[22:|S]<\r\n~END\r\n";
}

const char* emoteFile =
    "; VNTREL.EMO\r\n;comments and empty lines are never offered\r\n\r\nwaves from the harbour "
    "wall\r\nis brewing a fresh pot of coffee\r\n;\r\ngrins like a 2400 baud modem\r\n\r\n"
    "sighs at the busy signal\r\n;dances\r\nsalutes the sysop\r\n";

// The post the save dialog is handed, as EnterPost would return it.
PostDraft draft;
void Finish() {
    FinishPost(draft);
}

class Save : public DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        WriteFile("VNTREL.STR", ScreenTexts());
        WriteFile("VNTREL.EMO", emoteFile);
    }
    // A fresh run of the door: a typed post, the settings, the caller's keys.
    void Prepare(char anonymous, char emotes, const std::string& keys) {
        ResetMachine();
        ResetWall();
        ResetSaveDialog();
        std::filesystem::remove(directory / "VNTREL.DAT");
        std::filesystem::remove(directory / "VNTREL.LOG");
        callerInfo.userName = MakeText("Gil Tanner");
        doorConfig.anonymousAllowed = anonymous;
        doorConfig.emotesEnabled = emotes;
        doorConfig.anonymousName = MakeText("A Quiet Stranger  ");
        draft = PostDraft{};
        draft.typedLines[0] = MakeText("first line");
        draft.typedLines[1] = MakeText("`4second");
        ConnectCaller();
        CallerTypes(keys);
    }
    WallRecord Stored() const {
        WallRecord r;
        std::string bytes = ReadFile("VNTREL.DAT");
        if (bytes.size() == wallRecordSize) {
            DecodeWallRecord(reinterpret_cast<const uint8_t*>(bytes.data()), r);
        }
        return r;
    }
};

// The emotes offered, in order, as the caller saw them.
std::vector<std::string> Offered(const std::string& shown) {
    std::vector<std::string> offers;
    for (std::size_t at = shown.find("[22:"); at != std::string::npos;
         at = shown.find("[22:", at + 1)) {
        offers.push_back(shown.substr(at + 4, shown.find(']', at) - at - 4));
    }
    return offers;
}

TEST_F(Save, Answers) {
    struct Case {
        const char* name;
        char anonymous, emotes;
        const char* keys;
        bool saved;
        const char* author;  // and the name in the header
        std::size_t offers;  // emotes offered; the header carries the last one
        bool noEmoteScreen;  // section "27"
        const char* shows;   // an answer as echoed
    };
    const Case cases[] = {
        {"N to the save question discards", 'Y', 'Y', "n", false, "", 0, false, "[19]N"},
        {"Enter saves; no questions when both are off", 'N', 'n', "\r", true, "Gil Tanner", 0,
         false, "[19]Y"},
        {"Enter keeps the caller's own name", 'Y', 'N', "\r\r", true, "Gil Tanner", 0, false,
         "[26]N"},
        {"anonymous", 'y', 'N', "yy", true, "A Quiet Stranger  ", 0, false, "[26]Y"},
        {"anonymous with an emote: the name is trimmed", 'Y', 'Y', "yy\r\r", true,
         "A Quiet Stranger  ", 1, false, "[23]Y"},
        {"emotes declined", 'N', 'Y', "\rn", true, "Gil Tanner", 0, false, "[20]N"},
        {"two rejected, the third kept", 'N', 'Y', "\r\rnn\r", true, "Gil Tanner", 3, false,
         "[23]N"},
        {"four rejected, the fifth rejected too stands", 'N', 'Y', "\r\rnnnnn", true, "Gil Tanner",
         5, true, "[23]N"},
        {"four rejected, the fifth accepted", 'N', 'Y', "\r\rnnnny", true, "Gil Tanner", 5, true,
         "[23]Y"},
        {"other keys are ignored", 'N', 'Y', "x\rq\r1y", true, "Gil Tanner", 1, false, "[23]Y"},
    };
    for (const Case& c : cases) {
        Prepare(c.anonymous, c.emotes, c.keys);
        EXPECT_EQ(Run(Finish), 0) << c.name;
        std::string shown = CallerReceived();
        EXPECT_NE(shown.find(c.shows), std::string::npos) << c.name << ": " << Visible(shown);
        EXPECT_EQ(Exists("VNTREL.DAT"), c.saved) << c.name;
        EXPECT_EQ(Exists("VNTREL.LOG"), c.saved) << c.name;
        EXPECT_EQ(shown.find("[26]") != std::string::npos, c.saved && (c.anonymous | 32) == 'y')
            << c.name;
        EXPECT_EQ(shown.find("[20]") != std::string::npos, c.saved && (c.emotes | 32) == 'y')
            << c.name;
        EXPECT_EQ(shown.find("[27]") != std::string::npos, c.noEmoteScreen) << c.name;
        if (!c.saved) continue;
        std::vector<std::string> offers = Offered(shown);
        ASSERT_EQ(offers.size(), c.offers) << c.name;
        std::string name = c.author;
        std::string header = "!F!" + name;
        if (c.offers > 0) {
            header = "!E!" + name.substr(0, name.find_last_not_of(' ') + 1) + " " + offers.back();
        }
        WallRecord stored = Stored();
        EXPECT_EQ(std::string(stored.headers[2].View()), header) << c.name;
        EXPECT_EQ(std::string(stored.authors[2].View()), name) << c.name;
        EXPECT_EQ(std::string(stored.lines[9].View()), "`4second") << c.name;
        EXPECT_NE(shown.find("[24]"), std::string::npos) << c.name;
        EXPECT_NE(shown.find("[4]"), std::string::npos) << c.name;
    }
}

// The header and the author reach every later reader: whatever the host put in the name,
// they keep only the bytes a caller could type into a post, in the plain header, the
// emote header (with the sysop's emote) and the anonymous name alike.
TEST_F(Save, HeaderAndAuthorKeepOnlyTypableBytes) {
    struct Case {
        const char* name;
        char anonymous, emotes;
        const char* keys;
        const char* header;
        const char* author;
    };
    const Case cases[] = {
        {"plain", 'N', 'N', "y", "!F!Gil]0;owned Tanner[2J ", "Gil]0;owned Tanner[2J "},
        {"with an emote, trimmed after the filter", 'N', 'Y', "y\r\r",
         "!E!Gil]0;owned Tanner[2J waves[5m hello", "Gil]0;owned Tanner[2J "},
        {"anonymous", 'Y', 'N', "yy", "!F!A Quiet[5m Stranger", "A Quiet[5m Stranger"},
    };
    for (const Case& c : cases) {
        Prepare(c.anonymous, c.emotes, c.keys);
        callerInfo.userName = MakeText("Gil\x1B]0;owned\x07 Tanner\x1B[2J \x7F\x01");
        doorConfig.anonymousName = MakeText("A Quiet\x1B[5m Stranger\x1B");
        WriteFile("VNTREL.EMO", "waves\x1B[5m\x07 hello\r\n");
        EXPECT_EQ(Run(Finish), 0) << c.name;
        WallRecord stored = Stored();
        EXPECT_EQ(Visible(std::string(stored.headers[2].View())), Visible(c.header)) << c.name;
        EXPECT_EQ(Visible(std::string(stored.authors[2].View())), Visible(c.author)) << c.name;
    }
}

TEST_F(Save, ACancelledPostShowsAndStoresNothing) {
    Prepare('Y', 'Y', "yyy");
    draft.postCancelled = true;
    EXPECT_EQ(Run(Finish), 0);
    EXPECT_EQ(CallerReceived(), "");
    EXPECT_FALSE(Exists("VNTREL.DAT"));
    EXPECT_FALSE(Exists("VNTREL.LOG"));
}

TEST_F(Save, TheLogHoldsThePostAsStored) {
    Prepare('N', 'N', "y");
    Run(Finish);
    std::vector<std::string> expected = {
        "  Entered post.", "  Wrote...", " ",     "\xFA first line",
        "\xFA `4second",   "\xFA ",      "\xFA ", " "};
    EXPECT_EQ(LogLines(), expected);
}

// The post's lines go out whole once it is stored: a save the disk refuses leaves none, and
// a stop while the caller is told the wall is saved cannot cut them off.
TEST_F(Save, ThePostsLinesComeWithTheSaveOrNotAtAll) {
    Prepare('N', 'N', "y");
    FailSysCall(SysCall::Write, 1, ENOSPC);  // the post file's first write
    EXPECT_EQ(Run(Finish), 101);
    ClearSysCallFaults();
    EXPECT_FALSE(Exists("VNTREL.DAT"));
    EXPECT_FALSE(Exists("VNTREL.LOG"));

    Prepare('N', 'N', "y");
    // A stop as section "4" goes out, between the two pauses after the save.
    SetPortTrace([](uint16_t port, uint8_t, bool write) {
        if (write && port == 0x3F8 && std::filesystem::exists("VNTREL.DAT")) RequestStop(15);
    });
    EXPECT_EQ(Run(Finish), 0);
    SetPortTrace(nullptr);
    EXPECT_EQ(StopSignal(), 15);
    EXPECT_TRUE(Exists("VNTREL.DAT"));
    EXPECT_EQ(LogLines().size(), 8u);
}

TEST_F(Save, TheFirstEmoteIsTheSameInEveryRun) {
    std::set<std::string> first;
    for (int run = 0; run < 3; ++run) {
        Prepare('N', 'Y', "\r\r\r");
        Run(Finish);
        std::vector<std::string> offers = Offered(CallerReceived());
        ASSERT_EQ(offers.size(), 1u);
        first.insert(offers[0]);
    }
    EXPECT_EQ(first.size(), 1u);
}

// Without a usable line the emote question leads nowhere: the post goes up plain.
TEST_F(Save, AnEmoteFileOfOnlyCommentsKeepsThePlainHeader) {
    Prepare('N', 'Y', "\r\r");
    WriteFile("VNTREL.EMO", "; only comments\r\n\r\n;and empty lines\r\n");
    EXPECT_EQ(Run(Finish), 0);
    std::string shown = CallerReceived();
    EXPECT_NE(shown.find("[21]"), std::string::npos);
    EXPECT_EQ(shown.find("[22"), std::string::npos);
    EXPECT_EQ(std::string(Stored().headers[2].View()), "!F!Gil Tanner");
}

TEST_F(Save, AMissingEmoteFileEndsTheDoorAndSavesNothing) {
    Prepare('N', 'Y', "\r\r\r");
    std::filesystem::remove(directory / "VNTREL.EMO");
    EXPECT_EQ(Run(Finish), 2);
    EXPECT_FALSE(Exists("VNTREL.DAT"));
}

// The generator as the door always had it: seeded 0, so these are the first draws of
// every run.
TEST_F(Save, TheGeneratorStartsAtZero) {
    ResetSaveDialog();
    std::vector<uint32_t> draws;
    draws.reserve(8);
    for (int i = 0; i < 8; ++i) draws.push_back(DrawNumber(100));
    EXPECT_EQ(draws, (std::vector<uint32_t>{0, 3, 86, 20, 27, 67, 31, 16}));
    EXPECT_EQ(DrawNumber(0), 0u);
}

std::vector<std::string> drawResults;
void TwoHundredDraws() {
    for (int i = 0; i < 200; ++i) {
        bool drawn = PickEmote();
        drawResults.emplace_back(drawn ? std::string(emoteLine.View()) : "<none>");
    }
}

// Every draw ends with a usable line (never a comment, never empty) or, when the file
// has none, with no emote at all.
TEST_F(Save, DrawsOfferOnlyUsableLinesAndAlwaysEnd) {
    auto lines = [](int count, int usable, const std::string& text) {
        std::string s;
        for (int i = 1; i <= count; ++i)
            s += (i == usable ? text : ";" + std::to_string(i)) + "\r\n";
        return s;
    };
    struct Case {
        const char* name;
        std::string file;
        std::set<std::string> usable;  // empty: no emote
    };
    const Case cases[] = {
        {"comments and empty lines mixed in",
         emoteFile,
         {"waves from the harbour wall", "is brewing a fresh pot of coffee",
          "grins like a 2400 baud modem", "sighs at the busy signal", "salutes the sysop"}},
        // The last line is reached only by reading on after a redraw.
        {"only the last line", lines(20, 20, "the last"), {"the last"}},
        {"only the first line", lines(30, 1, "the first"), {"the first"}},
        {"no line end after the last line", "\r\n;x\r\nlast, unended", {"last, unended"}},
        {"a line is used up to its 40th character",
         "0123456789012345678901234567890123456789 cut here\r\n",
         {"0123456789012345678901234567890123456789"}},
        {"only comments", "; a\r\n;b\r\n\r\n", {}},
        {"an empty file", "", {}},
        {"255 lines: the count does not wrap", lines(255, 200, "line 200"), {"line 200"}},
        {"past line 254 nothing is read", lines(300, 255, "line 255"), {}},
        {"a 1Ah ends the file",
         "; x\r\n\x1A"
         "after the end\r\n",
         {}},
    };
    for (const Case& c : cases) {
        ResetMachine();
        ResetSaveDialog();
        WriteFile("VNTREL.EMO", c.file);
        std::set<std::string> seen;
        drawResults.clear();
        ASSERT_EQ(Run(TwoHundredDraws), 0) << c.name;
        for (const std::string& offered : drawResults) {
            if (c.usable.empty()) {
                EXPECT_EQ(offered, "<none>") << c.name;
            } else {
                EXPECT_EQ(c.usable.count(offered), 1u) << c.name << ": " << offered;
            }
            seen.insert(offered);
        }
        if (c.usable.size() > 1) {
            EXPECT_EQ(seen.size(), c.usable.size()) << c.name << ": every usable line comes up";
        }
    }
}

}  // namespace
