/*
 * Plays a small command shell for one caller, byte by byte. feed echoes what is typed and gathers
 * it until a line end, where endOfLine has parseCommand split the text and runCommand write the
 * answer. A sink command switches feed over to takeSink until its bytes have come. The state stays
 * in the object between calls, so the input may be cut anywhere.
 */
#include "LineSession.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

LineSession::LineSession(int lineNumber) : line(lineNumber) {}

std::string LineSession::banner() const {
    char text[160];
    std::snprintf(text, sizeof text,
                  "\r\nZELB host emulator, line %d.\r\n"
                  "Type help for the commands; what you type is echoed.\r\n",
                  line);
    return text;
}

int LineSession::feed(const uint8_t* data, int length, std::string& out, size_t outLimit) {
    int i = 0;
    // The limit is looked at between bytes only, so one command can go far past it: send 1000 with
    // a limit of 512 writes its whole answer, and the next byte waits.
    while (i < length && !hangUp && out.size() < outLimit) {
        if (sinkLeft > 0) {
            i += takeSink(data + i, length - i, out);
            continue;
        }
        uint8_t c = data[i++];
        // CR LF and CR NUL are one line end, as telnet clients send them.
        bool tail = afterCr && (c == '\n' || c == '\0');
        // Set before the skip, so a CR swallows one byte at most: CR LF LF makes two line ends.
        afterCr = c == '\r';
        if (tail) {
            continue;
        }
        if (c == '\r' || c == '\n') {
            // Whatever the caller's client sends for Enter, its cursor goes
            // to a new line: echoed byte for byte, the bare CR that Debian's
            // telnet sends in binary mode put the next line over this one.
            out += "\r\n";
            endOfLine(out);
            continue;
        }
        out.push_back(static_cast<char>(c));
        if (c != '\0' && typed.size() < kMaxLine) {
            typed.push_back(static_cast<char>(c));
        } else {
            notCommand = true;
        }
    }
    return i;
}

// The bytes of a sink command: counted and summed, never echoed.
int LineSession::takeSink(const uint8_t* data, int length, std::string& out) {
    // A line end that the command's own CR began is not data.
    if (afterCr && (data[0] == '\n' || data[0] == '\0')) {
        // For sink 5 ended by CR LF, the CR already ran the command, so the LF arrives here with
        // sinkLeft at 5 and leaves it there.
        afterCr = false;
        return 1;
    }
    afterCr = false;
    // With 4 bytes left and 10 at hand, 4 are summed and feed reads the other 6 as typing again.
    int n = static_cast<int>(std::min<long>(length, sinkLeft));
    sinkCrc = crc32(sinkCrc, data, n);
    sinkLeft -= n;
    if (sinkLeft == 0) {
        char text[96];
        std::snprintf(text, sizeof text, "\r\n[sink %ld bytes crc32 %08X]\r\n", sinkTotal,
                      static_cast<unsigned>(sinkCrc));
        out += text;
    }
    return n;
}

void LineSession::endOfLine(std::string& out) {
    std::string command;
    if (!notCommand) {
        command.swap(typed);
    }
    typed.clear();
    notCommand = false;
    std::string word;
    long count = -1;
    if (parseCommand(command, word, count)) {
        runCommand(word, count, out);
    }
}

bool LineSession::parseCommand(const std::string& text, std::string& word, long& count) {
    size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) {
        return false;
    }
    size_t end = text.find(' ', start);
    // Without a space after the word, end is npos; end - start is then still large, and substr
    // stops at the end of the text.
    word = text.substr(start, end - start);
    size_t digits = end == std::string::npos ? std::string::npos : text.find_first_not_of(' ', end);
    if (digits == std::string::npos) {
        // -1 stands for no number, which keeps bye apart from bye 0: the latter does nothing.
        count = -1;
        return true;
    }
    size_t stop = text.find(' ', digits);
    std::string number = text.substr(digits, stop - digits);
    if (number.find_first_not_of("0123456789") != std::string::npos ||
        (stop != std::string::npos && text.find_first_not_of(' ', stop) != std::string::npos)) {
        return false;
    }
    // Counts of ten digits and more are no command: none is that large.
    if (number.size() > 9) {
        return false;
    }
    count = std::strtol(number.c_str(), nullptr, 10);
    return true;
}

void LineSession::runCommand(const std::string& command, long count, std::string& out) {
    char text[160];
    if ((command == "send" || command == "ff") && count >= 0 && count <= kMaxBurst) {
        std::snprintf(text, sizeof text, "[%s %ld]\r\n", command.c_str(), count);
        out += text;
        size_t from = out.size();
        // Grown in one step and filled in place, behind the heading. With send, byte 300 of the
        // pattern is 300 & 0xFF, which is 44.
        out.resize(from + static_cast<size_t>(count));
        bool allFF = command == "ff";
        for (long i = 0; i < count; i++) {
            out[from + static_cast<size_t>(i)] = static_cast<char>(allFF ? 0xFF : i & 0xFF);
        }
        out += "\r\n[done]\r\n";
    } else if (command == "sink" && count >= 0) {
        std::snprintf(text, sizeof text, "[sink %ld]\r\n", count);
        out += text;
        sinkLeft = sinkTotal = count;
        sinkCrc = 0;
        // feed calls takeSink only while bytes are due, so for 0 the closing report has to be
        // written here.
        if (count == 0) {
            out += "\r\n[sink 0 bytes crc32 00000000]\r\n";
        }
    } else if (command == "bye" && count < 0) {
        std::snprintf(text, sizeof text, "Goodbye from line %d\r\n", line);
        out += text;
        hangUp = true;
    } else if (command == "help" && count < 0) {
        out +=
            "Commands: send N (N pattern bytes), ff N (N bytes 0xFF),\r\n"
            "sink N (take N bytes, show their CRC-32), bye (hang up).\r\n";
    }
}

uint32_t LineSession::crc32(uint32_t crc, const uint8_t* data, int length) {
    // Empty input keeps the running sum: zlib would answer a null buffer with its starting value,
    // and a negative length would become a huge unsigned one.
    if (length <= 0) {
        return crc;
    }
    return static_cast<uint32_t>(::crc32(crc, data, static_cast<uInt>(length)));
}
