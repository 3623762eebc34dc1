// The prompts' key reading against a caller who pastes: keys a prompt ignores are read as
// fast as the editor reads the keys it takes, however many there are.
#include "wall/choice.h"

#include <string>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/model/clock.h"
#include "support/fixture.h"

namespace {

class Choice : public DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        SetKeyboardEnded(false);  // a key the script lacks runs into the idle limit, no hang
        ConnectCaller();
    }
};

// On the virtual clock the pump's sleeps are jumps to the next tick: a prompt that dozed a
// tick every few ignored keys (as one did, at about 117 keys a second) moves the clock on.
TEST_F(Choice, IgnoredKeysAreDrainedWithoutASleepBetweenThem) {
    struct Case {
        const char* prompt;
        std::size_t ignored;
        char taken;
        int (*read)();
        int answer;
    };
    const Case cases[] = {
        {"a menu", 1000, 'b', [] { return int{KeyAmong("ABC")}; }, 'B'},
        {"a menu, as typed", 1000, 'c', [] { return int{TypedKeyAmong("ABC")}; }, 'c'},
        {"yes or no, Enter", 1000, '\r', [] { return int{YesNoAnswer('Y')}; }, 'Y'},
        {"yes or no, past the ring", 3000, 'n', [] { return int{YesNoAnswer('Y')}; }, 'N'},
    };
    for (const Case& c : cases) {
        ResetMachine();
        SetKeyboardEnded(false);
        ConnectCaller();
        static const Case* current;
        static int answer;
        current = &c;
        answer = -1;
        CallerTypes(std::string(c.ignored, 'x') + c.taken);
        int64_t before = ClockNow();
        EXPECT_EQ(Run([] { answer = current->read(); }), 0) << c.prompt;
        EXPECT_EQ(answer, c.answer) << c.prompt;
        EXPECT_LT(ClockNow() - before, tickMicros) << c.prompt;
    }
}

}  // namespace
