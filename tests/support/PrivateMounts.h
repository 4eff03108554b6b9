// A file system of a test's own for a process it starts: a small tmpfs, or a folder bound
// read only, in a private mount namespace (unshare -m), so that the machine's mounts stay as
// they were. Tests run as root, which no permission bit stops: only a mount makes a full disk
// or a read-only folder.
//
//   if (!PrivateMountsAllowed()) GTEST_SKIP() << "...";
//   ChildProcess run("/bin/sh", {"-c", InPrivateMounts("mount -t tmpfs -o size=4m tmpfs '/tmp/x'"), program, arg},
//                    output);
#pragma once

#include <cstdlib>
#include <string>

// Whether this process may make a mount namespace of its own.
inline bool PrivateMountsAllowed() { return std::system("unshare -m true >/dev/null 2>&1") == 0; }

// A script for /bin/sh -c with a program as $0 and its arguments after it: in a mount
// namespace of its own it runs mounts (commands without a single quote), then becomes the
// program, so that the process started is the program's and a signal sent to it reaches it.
inline std::string InPrivateMounts(const std::string& mounts) {
    return "exec unshare -m /bin/sh -c '" + mounts + " && exec \"$0\" \"$@\"' \"$0\" \"$@\"";
}
