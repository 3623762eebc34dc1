// Guarded key input and the clock arithmetic of the call.
#pragma once

#include <cstdint>

// Whole minutes since the door started (across midnight too).
int16_t TimeOn();
// minutesLeft less TimeOn.
int16_t TimeLeft();
