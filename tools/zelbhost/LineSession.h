#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What one host line says to its caller: a banner, an echo of what the
// caller types and a few line commands for demonstrations and tests. Pure:
// caller bytes in, host bytes out.
//
// Commands are whole lines (ended by CR, LF, CR LF or CR NUL):
//   send N   "[send N]\r\n", N bytes of the pattern (byte i = i mod 256),
//            then "\r\n[done]\r\n"
//   ff N     the same with N bytes 0xFF
//   sink N   "[sink N]\r\n"; the next N bytes are taken unechoed, then
//            "\r\n[sink N bytes crc32 XXXXXXXX]\r\n"
//   bye      "Goodbye from line L\r\n", then the host hangs up
//   help     the list of commands
class LineSession {
  public:
    // The most that one send or ff command produces: 16 MiB, enough for
    // any test and small enough to build in memory.
    static constexpr long kMaxBurst = 16L * 1024 * 1024;

    explicit LineSession(int line);

    std::string banner() const;
    // Takes the caller's bytes; what the host answers is appended to out.
    // Stops early, before the next byte, once out holds outLimit bytes or
    // more, and returns how many bytes it took: the caller hands in the rest
    // when out has room again, so a line's backlog stays bounded.
    int feed(const uint8_t* data, int length, std::string& out, size_t outLimit = SIZE_MAX);
    bool wantsHangUp() const { return hangUp; }

    static uint32_t crc32(uint32_t crc, const uint8_t* data, int length);

  private:
    // Longer lines are echoed but never taken for a command.
    static constexpr size_t kMaxLine = 80;

    // "word" or "word N" with N a decimal count; false for anything else.
    static bool parseCommand(const std::string& text, std::string& word, long& count);

    int takeSink(const uint8_t* data, int length, std::string& out);
    void endOfLine(std::string& out);
    void runCommand(const std::string& command, long count, std::string& out);

    int line;
    std::string typed;
    // Too long, or holding a NUL: echoed, never taken for a command.
    bool notCommand = false;
    bool afterCr = false;
    long sinkLeft = 0;
    long sinkTotal = 0;
    uint32_t sinkCrc = 0;
    bool hangUp = false;
};
