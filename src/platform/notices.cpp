#include "platform/notices.h"

#include <cstring>
#include <string_view>

namespace {

struct Notices {
    Text kept[machineNoticeLimit];
    std::size_t count = 0;
};
Notices notices;

}  // namespace

void PostMachineNotice(const char* text) {
    if (notices.count == machineNoticeLimit) return;
    notices.kept[notices.count++] = MakeText(std::string_view(text, std::strlen(text)));
}

std::size_t MachineNoticeCount() {
    return notices.count;
}

const Text& MachineNotice(std::size_t index) {
    return notices.kept[index];
}

void ClearMachineNotices() {
    notices.count = 0;
}
