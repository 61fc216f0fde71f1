#pragma once

// The process's limit of open descriptors. Each caller holds a TCP socket
// and, for its loops' wake-ups, an eventfd of its connection and two of its
// circuit, so a burst of a few hundred callers passes the soft limit that
// many systems start a process with (1,024) long before the hard one.
class DescriptorLimit {
  public:
    // Raises the soft limit to the hard limit; the limit it has after.
    static long raiseToHardLimit();
};
