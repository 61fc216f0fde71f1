#include "telnet/LineDisplay.h"

void LineDisplay::show(uint8_t line, Owner owner) {
    if (line != 0) {
        set(line, owner);
    }
}

bool LineDisplay::release(uint8_t line, Owner owner) {
    if (owners[line] != kNobody && owners[line] != owner) {
        return false;
    }
    set(line, kNobody);
    return true;
}

void LineDisplay::forget(uint8_t line, Owner owner) {
    if (owners[line] == owner) {
        set(line, kNobody);
    }
}

void LineDisplay::set(uint8_t line, Owner owner) {
    held += (owner != kNobody ? 1 : 0) - (owners[line] != kNobody ? 1 : 0);
    owners[line] = owner;
}
