// The local text console as the door calls it. Its operations make no interrupt points:
// the door's console library wrote straight to video memory, and so does the model.
#pragma once

#include "platform/model/console.h"
