#include "app/Network.h"

int startNetwork() {
    return 0;
}

void stopNetwork() {}
