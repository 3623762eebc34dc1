// The built door on a pseudo-terminal, as a sysop runs it: keys go in, the output is
// rendered by libvterm, and the exit code and the terminal's modes are checked afterwards.
#pragma once

#include <termios.h>
#include <vterm.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/loopback.h"  // FreeTcpPort

class PtySession {
  public:
    PtySession(int rows = 25, int columns = 80);
    ~PtySession();

    // Starts the binary with `arguments` in `directory`.
    void Start(const std::vector<std::string>& arguments, const std::filesystem::path& directory);
    void Send(const std::string& bytes);
    // Reads output until `text` shows on the screen; false after `seconds`.
    bool WaitFor(const std::string& text, double seconds = 10);
    // Waits for the program to end; its exit code, or -1 after `seconds`.
    int WaitExit(double seconds = 15);

    std::string Row(int row) const;  // 1-based, trailing blanks cut
    std::string Screen() const;      // every row, joined by "\n"
    int CursorRow() const;           // 1-based
    int CursorColumn() const;
    // The pty's modes as the program left them (the slave side, still open here).
    termios Modes() const;
    termios ModesBefore() const { return before; }

  private:
    void Pump(int timeoutMs);

    int master = -1;
    int slave = -1;
    pid_t child = -1;
    int status = -1;
    bool exited = false;
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    int rows, columns;
    termios before{};
};

// A file of the demo door directory (screen texts, drop file, configurations).
std::string DemoFile(const std::string& name);

// A fresh temporary directory, removed at the end of the test.
struct TempDirectory {
    TempDirectory();
    ~TempDirectory();
    void Write(const std::string& name, const std::string& bytes) const;
    std::string Read(const std::string& name) const;
    std::filesystem::path path;
};
