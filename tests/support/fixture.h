// A door in test mode: virtual clock, headless console, scripted keys, a fresh temporary
// directory as the current directory, and every module back at its start values.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

class DoorTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Every module back at its start, the machine in test mode; the directory stays.
    void ResetMachine();
    // The door's command line (argument 1 onwards).
    void SetArguments(std::initializer_list<std::string> arguments);
    // Runs `body` as the program runs; returns the exit code. A run that waited for a key
    // the script did not give fails the test: the guard ends it rather than let it hang.
    static int Run(void (*body)());

    void WriteFile(const std::string& name, const std::string& bytes);
    std::string ReadFile(const std::string& name) const;
    bool Exists(const std::string& name) const;
    // VNTREL.LOG's lines, without their CR LF.
    std::vector<std::string> LogLines() const;

    // A remote caller on COM1 through the in-process peer: the port opened at `speed`.
    static void ConnectCaller(int32_t speed = 38400);
    // What the caller received since the last call (output is flushed first).
    static std::string CallerReceived();
    // Bytes the caller types, delivered at the door's next interrupt points.
    static void CallerTypes(const std::string& bytes);

    // Screen row 1-25 as its 80 characters, and a cell's attribute.
    static std::string ScreenRow(int row);
    static std::string ScreenText(int row, int column, int length);
    static uint8_t AttributeAt(int column, int row);

    // From now until the test ends, the door's stat calls on a path ending in `name` are
    // counted (a second call starts the count again at 0).
    static void CountStatsOf(const char* name);
    static int StatsCounted();

    // From now until the test ends, the door keeps what its look-ups of names in the test's
    // directory answered while the directory's watch tells of no change, as the door does once
    // its signals are caught: a handler of the test's stands in for the machine's.
    static void WatchDirectory();

    std::filesystem::path directory;

  private:
    static bool ScreenShowsGuardEnding();
    std::filesystem::path previous;
    std::vector<std::string> argumentStore;
    std::vector<char*> argumentPointers;
};

// The bytes as C string literal text, for failure messages: ESC shown as \e.
std::string Visible(const std::string& bytes);
