#include "control/screen.h"

void SaveScreenRect(uint16_t, uint16_t, uint16_t, uint16_t, uint8_t*) {}
void RestoreScreenRect(uint16_t, uint16_t, uint16_t, uint16_t, const uint8_t*) {}
void RepaintScreen(const uint8_t*) {}
void VideoOff() {}
void VideoOn() {}
