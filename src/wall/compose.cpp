// Writing and deleting posts come with their own change; until then the menu choices
// that lead here return to the wall at once.
#include "wall/wall.h"

void EnterPost() {}
void FinishPost() {}
void SysopDeleteMenu() {}
void OwnDeleteMenu() {}
