#pragma once

// Whether a descriptor is a stream to systemd's journal: the service
// manager then sets JOURNAL_STREAM to that stream's "device:inode". Only
// a match counts, so that a program started from such a service with its
// output redirected elsewhere does not take the variable for its own.
struct JournalStream {
    static bool connects(int fd);
    // The syslog priority the journal reads from a "<N>" line prefix for a
    // log level: FATAL 2 (crit), ERROR 3 (err), WARNING 4, DEBUG 7, the
    // plain lines 6 (info).
    static int priorityOf(int level);
};
