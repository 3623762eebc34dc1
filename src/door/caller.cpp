/*
 * Holds the one caller record, a local call until filled in.
 */
#include "door/caller.h"

CallerInfo callerInfo;
