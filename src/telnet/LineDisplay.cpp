#include "telnet/LineDisplay.h"

void LineDisplay::show(uint8_t line, Owner owner) {
    if (line != 0) {
        owners[line] = owner;
    }
}

bool LineDisplay::release(uint8_t line, Owner owner) {
    if (owners[line] != kNobody && owners[line] != owner) {
        return false;
    }
    owners[line] = kNobody;
    return true;
}

void LineDisplay::forget(uint8_t line, Owner owner) {
    if (owners[line] == owner) {
        owners[line] = kNobody;
    }
}
