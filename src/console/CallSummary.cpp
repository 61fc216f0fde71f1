#include "console/CallSummary.h"

#include <cstring>

namespace {

template <size_t N>
void copyText(char (&to)[N], const char* from) {
    std::strncpy(to, from != nullptr ? from : "", N - 1);
    to[N - 1] = '\0';
}

}  // namespace

void CallSummary::setKind(const char* text) {
    copyText(kind, text);
}

void CallSummary::setAddress(const char* text) {
    copyText(address, text);
}

void CallSummary::setName(const char* text) {
    copyText(name, text);
}
