// Start-up and exit of the door: the command line, the configuration file, the local
// logon, the messages and exit codes, and the termination handler.
#include "wall/doorkit.h"

#include <cerrno>

#include "door/caller.h"
#include "door/config.h"
#include "door/logon.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/host/syscalls.h"
#include "platform/keyboard.h"
#include "support/fixture.h"

namespace {

const std::string bullet = "\xFE ";

class StartUp : public DoorTest {
  protected:
    // Runs DoorInit as the program does; returns the exit code. `exitMillis` tells how long
    // the exit handler waited on the virtual clock: 2000 per closing banner shown.
    int Start(std::initializer_list<std::string> arguments) {
        SetArguments(arguments);
        int64_t before = ClockNow();
        int code = Run(DoorInit);
        exitMillis = (ClockNow() - before) / 1000;
        return code;
    }
    // The screen rows that hold text, trailing blanks cut, joined by "\n".
    static std::string Screen() {
        std::string all;
        for (int row = 1; row <= 25; ++row) {
            std::string line = ScreenRow(row);
            line.erase(line.find_last_not_of(' ') + 1);
            if (line.empty()) continue;
            if (!all.empty()) all += "\n";
            all += line;
        }
        return all;
    }
    int64_t exitMillis = 0;
};

const char* localConfig = "GAP\r\n\r\nHarbour Lights BBS\r\nMara Quill\r\n0\r\n";

TEST_F(StartUp, MessagesAndExitCodes) {
    std::filesystem::create_directory(directory / "a.dir");
    WriteFile("badline5.cfg", "GAP\r\nC:\\BBS\r\nBBS\r\nSysop\r\nfast\r\n");
    WriteFile("line6.cfg", "GAP\r\nC:\\BBS\r\nBBS\r\nSysop\r\n\r\nWord\r\n");
    WriteFile("digits.cfg", "GAP\r\nC:\\BBS\r\nBBS\r\nSysop\r\n" + std::string(40, '7') + "\r\n");
    WriteFile("type.cfg", "Maximus\r\n\r\nBBS\r\nSysop\r\n0\r\n");
    WriteFile("blank.cfg", "GAP \r\n\r\nBBS\r\nSysop\r\n0\r\n");
    std::string garbage;
    for (int i = 0; i < 2048; ++i) garbage += static_cast<char>((i * 131 + 7) % 256);
    WriteFile("garbage.cfg", garbage);
    WriteFile("huge.cfg", std::string(std::size_t{10} * 1024 * 1024, 'G') + "\r\n");
    struct Case {
        std::initializer_list<std::string> arguments;
        std::string message;  // what the screen's first row shows after the bullet
        bool configOk;
    };
    const Case cases[] = {
        {{}, "ERROR: Config file name not specified on command line!", false},
        {{"missing.cfg"}, "ERROR: Unable to open file 'missing.cfg'!", false},
        {{"a.dir"}, "ERROR: Unable to open file 'a.dir'!", false},
        {{"badline5.cfg"}, "Error in configuration file 'badline5.cfg'!", false},
        {{"line6.cfg"}, "Error in configuration file 'line6.cfg'!", false},
        {{"digits.cfg"}, "Error in configuration file 'digits.cfg'!", false},
        {{"type.cfg"}, "Error in configuration--invalid BBS type 'MAXIMUS'!", false},
        {{"blank.cfg"}, "Error in configuration--invalid BBS type 'GAP '!", false},
        {{"huge.cfg"}, "Error in configuration--invalid BBS type '" + std::string(36, 'G'), false},
    };
    for (const Case& c : cases) {
        ResetMachine();
        int code = Start(c.arguments);
        EXPECT_EQ(code, 0) << c.message;
        EXPECT_EQ(configOk, c.configOk) << c.message;
        EXPECT_EQ(ScreenRow(1).substr(0, 2 + c.message.size()), bullet + c.message);
        EXPECT_EQ(exitMillis, 2000) << "one banner, one exit: " << c.message;
    }
    // The garbage file gives one of the configuration messages, never a crash.
    int code = Start({"garbage.cfg"});
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(configOk);
}

// After the unknown type, the types line 1 may name, in the form of a start-up message, on the
// console and, headless, on standard error.
TEST_F(StartUp, AnUnknownBbsTypeIsFollowedByTheValidOnes) {
    WriteFile("type.cfg", "Maximus\r\n\r\nBBS\r\nSysop\r\n0\r\n");
    const std::string types =
        "Valid BBS types (line 1): GAP, PCB, SF, RBBS, WC, TRIBBS, WWIV, DOOR32";
    testing::internal::CaptureStderr();
    EXPECT_EQ(Start({"type.cfg"}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "* Error in configuration--invalid BBS type 'MAXIMUS'!\n* " + types + "\n");
    EXPECT_FALSE(configOk);
    EXPECT_EQ(Screen().substr(0, Screen().find("\n", Screen().find("\n") + 1)),
              bullet + "Error in configuration--invalid BBS type 'MAXIMUS'!\n" + bullet + types);
    EXPECT_EQ(ConsoleState().bells, 2u) << "the error's two bells, none for the note";
    // Every type the note names is one the door takes.
    for (const char* type : {"GAP", "PCB", "SF", "RBBS", "WC", "TRIBBS", "WWIV", "DOOR32"}) {
        ResetMachine();
        WriteFile("type.cfg", std::string(type) + "\r\n\r\nBBS\r\nSysop\r\n0\r\n");
        Start({"type.cfg"});
        EXPECT_TRUE(configOk) << type;
        EXPECT_EQ(ScreenRow(2).find("Valid BBS types"), std::string::npos) << type;
    }
}

TEST_F(StartUp, ErrorMessagesRingTwiceAndBlankTheStatusRows) {
    SetArguments({});
    Run(DoorInit);
    EXPECT_EQ(ConsoleState().bells, 2u);
    EXPECT_EQ(ScreenRow(24), std::string(80, ' '));
    EXPECT_EQ(ScreenRow(25), std::string(80, ' '));
    EXPECT_EQ(ConsoleWhereY(), 1);  // the exit leaves the cursor at row 24, column 1
    EXPECT_EQ(ConsoleWhereX(), 1);
}

TEST_F(StartUp, InjectedFailuresOfTheConfigurationFile) {
    WriteFile("door.cfg", localConfig);
    struct Case {
        SysCall call;
        int error;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {SysCall::Open, EACCES, 0, "ERROR: Unable to open file 'door.cfg'!"},
        {SysCall::Read, EIO, 0, "Error in configuration file 'door.cfg'!"},
        {SysCall::Close, EIO, 162, ""},
    };
    for (const Case& c : cases) {
        ResetMachine();
        FailSysCall(c.call, 1, c.error);
        PushKeys("Sysop\r");
        EXPECT_EQ(Start({"door.cfg", "/L"}), c.exitCode);
        if (!c.message.empty()) {
            EXPECT_EQ(ScreenRow(1).substr(2, c.message.size()), c.message);
        }
        EXPECT_EQ(exitMillis, 2000);
    }
}

TEST_F(StartUp, LocalLogonAsksAgainForAnEmptyName) {
    WriteFile("door.cfg", "GAP\r\n\r\nBBS\r\nSysop\r\n9600\r\n");
    PushKeys("\r   \r");
    EXPECT_EQ(Start({"door.cfg", "/l"}), 0);
    EXPECT_EQ(std::string(callerInfo.userName.View()), "   ");
    EXPECT_EQ(callerInfo.irq, 0);
    EXPECT_TRUE(configOk);
}

TEST_F(StartUp, LocalLogonScreenAndStatusLine) {
    WriteFile("door.cfg", "GAP\r\n\r\nBBS\r\nSysop\r\n9600\r\n");
    PushKeys("\rMara Quill\r");
    SetArguments({"door.cfg", "/L"});
    struct Body {
        static void Run() {
            DoorInit();
            // The screen as the sysop sees it before the wall starts: cleared, status drawn.
            EXPECT_EQ(ScreenRow(1), std::string(80, ' '));
            EXPECT_EQ(ScreenText(24, 2, 11), "Mara Quill ");
            EXPECT_EQ(ScreenText(25, 52, 7), "(LOCAL)");
            EXPECT_EQ(AttributeAt(1, 24), 0x70);
            EXPECT_EQ(consoleAttribute, 0x07);
            EXPECT_EQ(std::string(callerInfo.firstName.View()), "Mara");
        }
    };
    EXPECT_EQ(Run(Body::Run), 0);
}

TEST_F(StartUp, LocalLogonPromptsAsTheyAppear) {
    WriteFile("door.cfg", "GAP\r\n\r\nBBS\r\nSysop\r\n9600\r\n");
    PushKeys("\rMara\r");
    SetArguments({"door.cfg", "/L"});
    struct Body {
        static void Run() {
            ReadConfig();
            EXPECT_EQ(Screen(),
                      "\xFE Local Logon\n"
                      "\xFE Please enter your name:\n"
                      "\xFE Please enter your name: Mara");
        }
    };
    EXPECT_EQ(Run(Body::Run), 0);
}

TEST_F(StartUp, TheDropFileDirectoryGetsItsBackslash) {
    struct Case {
        std::string line2;
        std::string path;
    };
    const Case cases[] = {
        {"", "\\"}, {"/srv/bbs/node1", "/srv/bbs/node1\\"}, {"C:\\BBS\\", "C:\\BBS\\"}};
    for (const Case& c : cases) {
        ResetMachine();
        WriteFile("door.cfg", "GAP\r\n" + c.line2 + "\r\nBBS\r\nSysop\r\n0\r\n");
        Start({"door.cfg"});
        EXPECT_EQ(std::string(doorConfig.dropFilePath.View()), c.path);
    }
}

TEST_F(StartUp, ConfigurationValuesAndUnknownTypeCase) {
    WriteFile("door.cfg", "gap\r\n/srv/bbs\r\nHarbour Lights BBS\r\nMara Quill\r\n$4B00\r\n");
    Start({"door.cfg"});
    EXPECT_EQ(std::string(doorConfig.bbsType.View()), "gap");
    EXPECT_EQ(std::string(doorConfig.bbsName.View()), "Harbour Lights BBS");
    EXPECT_EQ(std::string(doorConfig.sysopName.View()), "Mara Quill");
    EXPECT_EQ(doorConfig.lockedBaud, 19200);
    EXPECT_EQ(ScreenRow(1).find("invalid BBS type"), std::string::npos);
}

TEST_F(StartUp, BadWallSettingIsAFatalErrorAfterTheExitHandler) {
    WriteFile("door.cfg", "GAP\r\n\r\nBBS\r\nSysop\r\n0\r\n\r\nten\r\n");
    SetArguments({"door.cfg", "/L"});
    PushKeys("Mara\r");
    int64_t before = ClockNow();
    int code = Run([] {
        DoorInit();
        LoadWallSettings();
    });
    EXPECT_EQ(code, 106);
    EXPECT_EQ(ClockNow() - before, 2000 * 1000);  // DoorExit ran once, with its banner
    EXPECT_NE(Screen().find("106"), std::string::npos);
}

TEST_F(StartUp, NoNameAtAllEndsRatherThanHangs) {
    WriteFile("door.cfg", localConfig);
    EXPECT_EQ(Start({"door.cfg", "/L"}), 0);  // the scripted keyboard ran dry
}

}  // namespace

namespace {

class StartUpWithDropFile : public StartUp {
  protected:
    void SetUp() override {
        StartUp::SetUp();
        WriteFile("door.cfg", "RBBS\r\n.\r\nBBS\r\nSysop\r\n0\r\n");
        WriteFile("DORINFO1.DEF",
                  "HARBOUR LIGHTS\r\nMARA\r\nQUILL\r\nCOM0\r\n0 BAUD,N,8,1\r\n0\r\nJOHN\r\n\r\n"
                  "Harbour Town\r\n1\r\n50\r\n45\r\n");
    }
};

TEST_F(StartUpWithDropFile, InterruptLineArgument) {
    struct Case {
        const char* argument;
        int16_t irq;
        bool error;
    };
    const Case cases[] = {{"5", 5, false},   {"0", 0, false}, {"15", 15, false}, {"abc", 0, false},
                          {"$A", 10, false}, {"16", 0, true}, {"-1", 0, true}};
    for (const Case& c : cases) {
        ResetMachine();
        EXPECT_EQ(Start({"door.cfg", c.argument}), 0);
        EXPECT_TRUE(configOk) << c.argument;
        EXPECT_EQ(callerInfo.irq, c.irq) << c.argument;
        bool shown = ScreenRow(1).find("ERROR: Invalid Nonstandard IRQ!") != std::string::npos;
        EXPECT_EQ(shown, c.error) << c.argument;
    }
}

// The door takes what it does not use as before, and says so to whoever started it.
TEST_F(StartUpWithDropFile, IgnoredArgumentsAreWarnedOf) {
    const std::string second =
        "vantrel: warning: the second argument 'abc' is neither /L nor an interrupt line 0 to "
        "15; the port's standard line is used\n";
    struct Case {
        std::initializer_list<std::string> arguments;
        int16_t irq;
        std::string warnings;
    };
    const Case cases[] = {
        {{"door.cfg"}, 0, ""},
        {{"door.cfg", "5"}, 5, ""},
        {{"door.cfg", "$A"}, 10, ""},
        {{"door.cfg", "abc"}, 0, second},
        {{"door.cfg", ""},
         0,
         "vantrel: warning: the second argument '' is neither /L nor an interrupt line 0 to 15; "
         "the port's standard line is used\n"},
        {{"door.cfg", "5", "extra"},
         5,
         "vantrel: warning: 1 argument after the second is ignored: 'extra'\n"},
        {{"door.cfg", "abc", "x", "\x1B[2J"},
         0,
         second + "vantrel: warning: 2 arguments after the second are ignored: 'x' '?[2J'\n"},
    };
    for (const Case& c : cases) {
        ResetMachine();
        testing::internal::CaptureStderr();
        EXPECT_EQ(Start(c.arguments), 0);
        std::string warnings = testing::internal::GetCapturedStderr();
        EXPECT_EQ(warnings, c.warnings) << *(c.arguments.begin() + (c.arguments.size() - 1));
        EXPECT_EQ(callerInfo.irq, c.irq);
        EXPECT_EQ(ScreenRow(1).find("warning"), std::string::npos) << "not on the console";
    }
    // A local logon's /L is no ignored argument.
    ResetMachine();
    PushKeys("Mara\r");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Start({"door.cfg", "/l"}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(StartUpWithDropFile, FirstNameOfANameWithAnEmptyLastName) {
    Start({"door.cfg"});
    EXPECT_EQ(std::string(callerInfo.userName.View()), "JOHN ");
    EXPECT_EQ(std::string(callerInfo.firstName.View()), "JOHN");
    EXPECT_EQ(callerInfo.minutesLeft, 45);
}

TEST_F(StartUpWithDropFile, FirstNameRules) {
    struct Case {
        const char* first;
        const char* last;
        const char* firstName;
    };
    const Case cases[] = {{"", "QUILL", ""}, {"MARA", "QUILL", "MARA"}, {"MARA QUILL", "", "MARA"}};
    for (const Case& c : cases) {
        ResetMachine();
        WriteFile("DORINFO1.DEF", std::string("B\r\nS\r\nS\r\nCOM0\r\n0\r\n0\r\n") + c.first +
                                      "\r\n" + c.last + "\r\nTown\r\n1\r\n50\r\n45\r\n");
        Start({"door.cfg"});
        EXPECT_EQ(std::string(callerInfo.firstName.View()), c.firstName)
            << c.first << "|" << c.last;
    }
}

}  // namespace
