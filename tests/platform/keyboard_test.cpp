// The sysop's keyboard: a paste larger than the key buffer waits in the terminal and
// arrives whole, in order.
#include "platform/keyboard.h"

#include <pty.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/sysop/terminal.h"
#include "support/fixture.h"

namespace {

class Keyboard : public DoorTest {};

TEST_F(Keyboard, APasteLongerThanTheBufferLosesNothing) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    setenv("TERM", "xterm-256color", 1);
    ASSERT_TRUE(TerminalOpen(slave));
    SetKeyboardEnded(false);
    std::string paste;
    for (int i = 0; i < 1000; ++i) paste += static_cast<char>('a' + i % 26);
    ASSERT_EQ(write(master, paste.data(), paste.size()), static_cast<ssize_t>(paste.size()));
    std::string got;
    while (got.size() < paste.size()) got += ReadKey();
    EXPECT_EQ(got, paste);
    TerminalClose();
    close(master);
    close(slave);
}

}  // namespace
