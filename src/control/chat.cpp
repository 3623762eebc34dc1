#include "control/chat.h"

void Chat() {}
