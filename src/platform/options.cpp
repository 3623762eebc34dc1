#include "platform/options.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "platform/host/syscalls.h"
#include "platform/line/line.h"

namespace {

// The count first, on the page of the first slot.
struct Options {
    int namedCount = 0;
    const char* dropPath = nullptr;
    bool aliasName = false;  // --name=alias
    LineSpec named[lineSlots];
};
Options options;

void Usage(FILE* out) {
    std::fputs(
        "Usage: vantrel [machine options] CONFIG [/L | IRQ]\n"
        "       vantrel --attach PATH|DIR/ [--force]\n"
        "       vantrel [--dir=DIR] --toss CONFIG\n"
        "\n"
        "  CONFIG            the door's configuration file\n"
        "  /L                a local logon at the sysop's console\n"
        "  IRQ               the serial port's interrupt line, 0 to 15\n"
        "  --toss            take the wall's packets binkd received (VNTREL.NET), then end\n"
        "\n"
        "Machine options (before the door's arguments):\n"
        "  --console=MODE    auto (the default): the terminal the door runs in the\n"
        "                    foreground of, unless it carries the caller's line;\n"
        "                    tty: that terminal, or fail; none: headless\n"
        "  --mono            a monochrome display (video memory at B000h)\n"
        "  --line=SPEC       the caller's line on every COM port; SPEC is one of\n"
        "                    stdio, fd:N, listen:HOST:PORT, connect:HOST:PORT,\n"
        "                    connect:unix:PATH, a serial device path or none,\n"
        "                    optionally followed by ,telnet or ,raw (telnet is on\n"
        "                    for listen:) and ,utf8 (a UTF-8 caller, not code page\n"
        "                    437); without one, COMn is /dev/ttyS(n-1)\n"
        "                    when that device exists\n"
        "  --com1=SPEC .. --com4=SPEC   one COM port's line\n"
        "  --drop=PATH       the drop file's directory, or the drop file itself (its\n"
        "                    directory is taken), in place of configuration line 2\n"
        "  --dir=DIR         enter DIR before the door starts\n"
        "  --name=WHICH      the name the door knows the caller by: real (the default)\n"
        "                    or alias, the drop file's alias or handle where it has one\n"
        "                    (DOOR.SYS, CHAIN.TXT, DOOR32.SYS, TRIBBS.SYS)\n"
        "  --monitor=PATH    the sysop's console socket for `vantrel --attach`; a\n"
        "                    PATH ending in / is a directory, the socket node<N>.sock\n"
        "                    (N from the drop file); it and the directories above it\n"
        "                    must be writable by their owners alone; refused or missing,\n"
        "                    the call goes on without a monitor\n"
        "  -h, --help        this text\n"
        "  --version         the version\n"
        "  --                the door's arguments follow\n"
        "\n"
        "Examples, one for each way of starting:\n"
        "  a local logon, to try the door:\n"
        "    vantrel door.cfg /L\n"
        "  under a host, the caller on standard I/O (a pty or a pipe):\n"
        "    vantrel --line=stdio --console=none --dir=/bbs/doors/vantrel \\\n"
        "            --drop=/bbs/temp/1 door.cfg\n"
        "  under a host that passes the caller's socket as descriptor 5:\n"
        "    vantrel --line=fd:5 --console=none --drop=/bbs/node1/door.sys door.cfg\n"
        "  standalone, waiting for one telnet caller:\n"
        "    vantrel --line=listen:127.0.0.1:2323 door.cfg\n"
        "  the sysop's console for every node's door, and joining node 1's call:\n"
        "    vantrel --line=stdio --console=none --monitor=/run/vantrel/ door.cfg\n"
        "    vantrel --attach /run/vantrel/node1.sock\n"
        "\n"
        "Attached (--attach PATH, or DIR/ with one door listening there), the terminal is\n"
        "the door's console: Ctrl-] detaches and the door goes on; --force takes the\n"
        "console over from another sysop's.\n"
        "\n"
        "Exit codes:\n"
        "  0     a normal end, every start-up error, an ending by the door's guard\n"
        "  1     a caller without ANSI\n"
        "  2     a machine option, --dir or a line that will not do (the reason is\n"
        "        on standard error); --attach: no door to attach to, a directory,\n"
        "        socket or user id refused, or a console another sysop holds\n"
        "  after a failed file operation, its DOS error number: 2 file not found,\n"
        "        3 path not found, 5 access denied, 100 read past the end,\n"
        "        101 disk full, 106 a number that is not one, 162 a device I/O error\n",
        out);
}

bool Starts(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Remembers a named line once, however many ports it was named for.
void NoteNamedLine(const LineSpec& spec) {
    for (int i = 0; i < options.namedCount; ++i) {
        if (SameLine(options.named[i], spec)) return;
    }
    if (options.namedCount < lineSlots) options.named[options.namedCount++] = spec;
}

int Refuse(int& exitCode, const char* option, const char* reason) {
    std::fprintf(stderr, "vantrel: %s: %s\n", option, reason);
    exitCode = 2;
    return -1;
}

// An argument before CONFIG that begins with '-' and is no machine option: refused rather than
// taken for the configuration file's name.
int RefuseUnknown(int& exitCode, const char* option) {
    std::fprintf(stderr, "vantrel: unknown machine option '%s' (see --help)\n", option);
    std::fputs("vantrel: a configuration file whose name begins with '-' goes after --\n", stderr);
    exitCode = 2;
    return -1;
}

// After `--attach PATH` only --force may follow, as the usage shows it.
int AttachTail(int argc, char** argv, int i, MachineOptions& machine, int& exitCode) {
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--force") != 0) {
            std::fprintf(stderr,
                         "vantrel: --attach: '%s' after the path is not --force (see --help)\n",
                         argv[i]);
            exitCode = 2;
            return -1;
        }
        machine.force = true;
    }
    return i;
}

}  // namespace

int ParseMachineOptions(int argc, char** argv, MachineOptions& machine, int& exitCode) {
    // Only what says which lines are named: the 17 kB of their slots past the count are never
    // read, and writing them would be the process's first touch of five pages.
    options.namedCount = 0;
    options.dropPath = nullptr;
    options.aliasName = false;
    int i = 1;
    for (; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
            Usage(stdout);
            exitCode = 0;
            return -1;
        }
        if (a[0] != '-') break;
        if (std::strcmp(a, "--") == 0) {
            ++i;
            break;
        }
        if (std::strcmp(a, "--version") == 0) {
            std::puts("Vantrel 4.0 for Linux");
            exitCode = 0;
            return -1;
        }
        if (std::strcmp(a, "--mono") == 0) {
            machine.mono = true;
        } else if (Starts(a, "--line=") ||
                   (Starts(a, "--com") && a[5] >= '1' && a[5] <= '4' && a[6] == '=')) {
            bool every = a[2] == 'l';
            const char* text = a + 7;  // "--line=" and "--comN=" are both 7 long
            LineSpec spec;
            char error[160] = {};
            if (!ParseLineSpec(text, spec, error, sizeof error)) return Refuse(exitCode, a, error);
            if (spec.kind == LineKind::Stdio) machine.stdioLine = true;
            for (int com = 1; com <= 4; ++com) {
                if (!every && com != a[5] - '0') continue;
                WireLine(com, spec);
                machine.wiredPorts |= 1u << (com - 1);
            }
            NoteNamedLine(spec);
        } else if (Starts(a, "--drop=")) {
            const char* path = a + 7;
            if (path[0] == '\0') return Refuse(exitCode, a, "no path given");
            if (std::strlen(path) > dropPathLimit)
                return Refuse(exitCode, a, "the path is too long");
            machine.dropPath = path;
            options.dropPath = path;
        } else if (Starts(a, "--monitor=")) {
            if (a[10] == '\0') return Refuse(exitCode, a, "no path given");
            machine.monitor = a + 10;
        } else if (std::strcmp(a, "--attach") == 0 || Starts(a, "--attach=")) {
            // `--attach PATH`: the path is the first argument after the options.
            machine.attach = a[8] == '=' ? a + 9 : "";
        } else if (std::strcmp(a, "--force") == 0) {
            machine.force = true;
        } else if (Starts(a, "--dir=")) {
            if (a[6] == '\0') return Refuse(exitCode, a, "no directory given");
            machine.directory = a + 6;
        } else if (std::strcmp(a, "--name=real") == 0 || std::strcmp(a, "--name=alias") == 0) {
            options.aliasName = a[7] == 'a';
        } else if (Starts(a, "--name=")) {
            return Refuse(exitCode, a, "the name is real or alias");
        } else if (std::strcmp(a, "--console=auto") == 0) {
            machine.console = ConsoleMode::Auto;
        } else if (std::strcmp(a, "--console=tty") == 0) {
            machine.console = ConsoleMode::Tty;
        } else if (std::strcmp(a, "--console=none") == 0) {
            machine.console = ConsoleMode::None;
        } else {
            return RefuseUnknown(exitCode, a);
        }
    }
    if (machine.attach == nullptr) return i;
    if (machine.attach[0] == '\0') {
        if (i >= argc) return Refuse(exitCode, "--attach", "no path given");
        machine.attach = argv[i++];
    }
    return AttachTail(argc, argv, i, machine, exitCode);
}

bool CallerKnownByAlias() {
    return options.aliasName;
}

int NamedLineCount() {
    return options.namedCount;
}

const LineSpec& NamedLine(int index) {
    return options.named[index];
}

bool DropDirectoryOption(Text& directory) {
    const char* path = options.dropPath;
    if (path == nullptr) return false;
    struct stat info {};
    if (SysStat(path, &info) != 0 || S_ISDIR(info.st_mode)) {
        directory = MakeText(path);
        return true;
    }
    // A drop file: the door reads the file its configured BBS type names, in this directory.
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        directory = MakeText(".");
    } else if (slash == path) {
        directory = MakeText("/");
    } else {
        directory = MakeText(std::string_view(path, static_cast<std::size_t>(slash - path)));
    }
    return true;
}
