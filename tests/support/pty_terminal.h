// The sysop's terminal on a pseudo terminal the test opens, never the test runner's own:
// the door's terminal is opened on the slave side, the master reads what it was sent.
#pragma once

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/model/console.h"
#include "platform/sysop/terminal.h"
#include "support/fixture.h"

class TerminalOnPty : public DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        const char* term = std::getenv("TERM");
        savedTerm = term != nullptr ? term : "";
        hadTerm = term != nullptr;
        winsize size{screenRows, screenColumns, 0, 0};
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
        ASSERT_EQ(tcgetattr(slave, &before), 0);
    }
    void TearDown() override {
        TerminalClose();
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
        if (hadTerm) {
            setenv("TERM", savedTerm.c_str(), 1);
        } else {
            unsetenv("TERM");
        }
        DoorTest::TearDown();
    }

    // What the terminal was sent, read until `needle` shows after `from` (or ten seconds
    // pass without it, or the master is closed).
    std::string ReadUntil(const std::string& needle, std::size_t from = 0) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (received.find(needle, from) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || master < 0) break;
            pollfd ready{master, POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[4096];
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            received.append(buffer, static_cast<std::size_t>(n));
        }
        return received;
    }
    bool Shows(const std::string& needle, std::size_t from = 0) {
        return ReadUntil(needle, from).find(needle, from) != std::string::npos;
    }

    int master = -1;
    int slave = -1;
    termios before{};  // the pty's modes as opened: what the door finds
    std::string received;
    std::string savedTerm;
    bool hadTerm = false;
};
