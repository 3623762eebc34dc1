// The keyboard buffer on its own: what it takes, what it drops, and the count the machine
// watches for news.
#include "platform/model/keyboard.h"

#include <gtest/gtest.h>

namespace {

TEST(KeyboardBuffer, AFullBufferDropsKeysAndCountsOnlyThoseItTook) {
    ClearKeyboard();
    uint32_t before = KeysPushed();
    int room = KeyboardRoom();
    ASSERT_GT(room, 0);
    for (int i = 0; i < room; ++i) PushKey(static_cast<char>('a' + i % 26));
    EXPECT_EQ(KeyboardRoom(), 0);
    PushKey('!');  // dropped, as the BIOS beeped and dropped it
    EXPECT_EQ(KeysPushed() - before, static_cast<uint32_t>(room));
    for (int i = 0; i < room; ++i) {
        ASSERT_TRUE(KeyInBuffer()) << "key " << i;
        EXPECT_EQ(TakeKey().character, static_cast<char>('a' + i % 26)) << "key " << i;
    }
    EXPECT_FALSE(KeyInBuffer()) << "the dropped key never arrives";
}

TEST(KeyboardBuffer, AClearEmptiesTheBufferButNotTheCount) {
    ClearKeyboard();
    PushKey(0, scanF6);
    HoldScan(scanUp);
    SetKeyboardEnded(true);
    uint32_t lost = KeyboardSourcesLost();
    LoseKeyboardSource();
    EXPECT_TRUE(KeyboardEnded());
    EXPECT_EQ(KeyboardSourcesLost(), lost + 1);
    uint32_t pushed = KeysPushed();
    ClearKeyboard();
    EXPECT_FALSE(KeyInBuffer());
    EXPECT_FALSE(ScanHeld());
    EXPECT_FALSE(KeyboardEnded());
    EXPECT_EQ(KeysPushed(), pushed) << "a clear is no news for the machine";
    EXPECT_EQ(KeyboardSourcesLost(), lost + 1) << "nor for a chat that noted the count";
}

TEST(KeyboardBuffer, AHeldScanCodeIsTakenOnce) {
    ClearKeyboard();
    PushKey(0, scanF9);
    KeyStroke key = TakeKey();
    EXPECT_EQ(key.character, 0);
    HoldScan(key.scan);
    ASSERT_TRUE(ScanHeld());
    EXPECT_EQ(TakeHeldScan(), scanF9);
    EXPECT_FALSE(ScanHeld());
}

}  // namespace
