/*
 * Passes run states to systemd, or compiles to empty functions without VANT_HAVE_SYSTEMD.
 */
#include "app/ServiceNotifier.h"

#ifdef VANT_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

void ServiceNotifier::ready() {
#ifdef VANT_HAVE_SYSTEMD
    // The 0 keeps NOTIFY_SOCKET set, which stopping() needs later.
    sd_notify(0, "READY=1\nSTATUS=Taking calls");
#endif
}

void ServiceNotifier::stopping() {
#ifdef VANT_HAVE_SYSTEMD
    sd_notify(0, "STOPPING=1");
#endif
}
