// The system log: one line, as a datagram to the local syslog socket, so that journald or a
// syslog daemon keeps what a door that no one watches had to say.
#pragma once

// The socket every syslog daemon and journald listen on.
constexpr char systemLogSocket[] = "/dev/log";

// Sends `text` as an error of facility user, tagged vantrel[pid]; nothing when there is no
// system log. No heap, no stdio, no locale: safe in a signal handler.
void SystemLogLine(const char* text);
