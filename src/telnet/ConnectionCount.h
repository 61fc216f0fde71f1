#pragma once

#include <cstdint>
#include <string>

// The total count of connections across runs, kept in a two-byte file
// (vant.dat, least significant byte first) that is written again every time
// the count changes, so that a run that is killed loses none of its calls.
//
// The file is never read or written through a symbolic link: VANT often
// runs as root for port 23, and a link planted in its working directory
// must not make it overwrite another file.
class ConnectionCount {
  public:
    explicit ConnectionCount(std::string path);

    // Missing, unreadable, short, not a regular file, or a link: 0. Also
    // removes the temporary files a killed run left beside the file.
    void load();
    // One more connection, in 16 bits, stored at once.
    void add();
    // Written beside the file and renamed over it, so that a crash leaves
    // one count or the other; see the .cpp for where no file can be made.
    void save() const;

    uint16_t value() const { return count; }
    bool isLoaded() const { return loaded; }
    const std::string& path() const { return file; }

    // Removes the temporary files of save's own pattern (the file's name,
    // a dot, six letters or digits) beside the file: regular files of this
    // user's only, never through a link. The number removed.
    int removeLeftovers() const;

  private:
    std::string file;
    uint16_t count = 0;
    bool loaded = false;
};
