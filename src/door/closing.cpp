/*
 * Both overloads close the file while building FirstFailure's arguments, so even a failed read,
 * whose error wins, closes it.
 */
#include "door/closing.h"

namespace {

int FirstFailure(int readError, int closeError) {
    return readError != dosOk ? readError : closeError;
}

}  // namespace

int CloseAfterReading(DosFile& file, int readError) {
    return FirstFailure(readError, FileClose(file));
}

int CloseAfterReading(TextFile& file, int readError) {
    return FirstFailure(readError, TextClose(file));
}
