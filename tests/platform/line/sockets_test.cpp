// Listening and connecting by address and by name: a literal address is used as written, a
// name is looked up, and an empty host listens on every interface.
#include "platform/line/sockets.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

TEST(Sockets, ListenAndConnectTable) {
    struct Case {
        const char* listenOn;
        const char* connectTo;
        bool needsIpv6;  // skipped where the machine has no IPv6 loopback
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", false},
        {"", "127.0.0.1", false},
        {"127.0.0.1", "localhost", false},
        {"localhost", "localhost", false},
        {"::1", "::1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("listen on '") + c.listenOn + "', connect to " + c.connectTo);
        SocketFailure failure;
        uint16_t port = 0;
        int listener = SocketListen(c.listenOn, 0, port, failure);
        if (listener < 0 && c.needsIpv6) continue;
        ASSERT_GE(listener, 0) << failure.what;
        EXPECT_NE(port, 0);
        int caller = SocketConnect(c.connectTo, port, failure);
        EXPECT_GE(caller, 0) << (failure.what != nullptr ? failure.what : "");
        if (caller >= 0) {
            // The connection reached this listener, not another on the same port elsewhere.
            int accepted = accept(listener, nullptr, nullptr);
            EXPECT_GE(accepted, 0);
            if (accepted >= 0) close(accepted);
            close(caller);
        }
        close(listener);
    }
}

TEST(Sockets, NothingListeningIsRefused) {
    SocketFailure failure;
    uint16_t port = 0;
    int listener = SocketListen("127.0.0.1", 0, port, failure);
    ASSERT_GE(listener, 0);
    close(listener);
    EXPECT_EQ(SocketConnect("127.0.0.1", port, failure), -1);
    EXPECT_STREQ(failure.what, "cannot connect");
    EXPECT_EQ(failure.error, ECONNREFUSED);
}

}  // namespace
