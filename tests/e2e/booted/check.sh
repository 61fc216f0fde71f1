#!/bin/bash
# Run at boot inside the container the package test boots: a sysop's day
# with the installed package, each step one PASS or FAIL line in
# /root/check.log, then the container powers off.
exec >/root/check.log 2>&1

check() {
    local name=$1
    shift
    if "$@"; then echo "PASS $name"; else echo "FAIL $name"; fi
}

# Up to 20 s for a condition to hold.
within() {
    for _ in $(seq 1 100); do
        "$@" && return 0
        sleep 0.2
    done
    return 1
}

active() { systemctl is-active --quiet vant.service; }
stopped() { ! active; }
logged() { journalctl -u vant.service -o cat | grep -q -- "$1"; }

# A caller on port 23 until the host gives it a line: until the host
# emulator has been heard, the gateway tells it the host is down.
call() {
    for _ in $(seq 1 20); do
        exec 3<>/dev/tcp/127.0.0.1/23 || return 1
        cat <&3 >/root/call.out &
        for _ in $(seq 1 15); do
            grep -q "Connected to ZELB line" /root/call.out && return 0
            grep -q "currently down" /root/call.out && break
            sleep 0.2
        done
        exec 3>&-
        sleep 1
    done
    return 1
}

reloaded() {
    systemctl reload vant.service && within logged "Reload: read vant.conf.xml"
}
on_line_1() { vantctl who | tee /root/who.out | grep -q "^1  *telnet  *127.0.0.1 "; }
# The journal stamps each line itself: none carries the log's own stamp.
no_own_stamp() {
    ! journalctl -u vant.service -o cat | grep -E -q "^[A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} "
}
# An error reaches the journal as one: a reload of a file that does not
# parse, then the file put back.
error_priority() {
    cp /etc/vant/vant.conf.xml /root/vant.conf.xml
    echo "<Vant" >/etc/vant/vant.conf.xml
    vantctl reload >/dev/null 2>&1
    cp /root/vant.conf.xml /etc/vant/vant.conf.xml
    within sh -c 'journalctl -u vant.service -p err -o cat | grep -q "Reload: xml: "'
}
draining() { vantctl drain | grep -q "^draining: 1 call"; }
not_failed() { ! systemctl is-failed --quiet vant.service; }

check started within active
zelbhost --hub 127.0.0.1:213 >/root/zelbhost.out 2>&1 &
check call call
check reload reloaded
check who on_line_1
check journal-stamps no_own_stamp
check journal-priority error_priority
check drain draining
check call-stays-on active
printf 'bye\r' >&3
check drain-ends within stopped
check drain-logged logged "Drain: no call is left; VANT shuts down"
check drain-not-failed not_failed
check remove dpkg --remove vant
check reinstall dpkg -i /root/vant.deb
check running-after-reinstall within active
check purge dpkg --purge vant
check install-after-purge dpkg -i /root/vant.deb
check running-after-purge within active

# Callers over SSH, as the packaged configuration shows them: the element
# added, a restart, the host key made in the service's own directory for
# the service alone, its fingerprint in the journal, the listener's banner.
ssh_on() {
    sed -i 's|<Server Type="Telnet" Port="23"/>|&\n    <Server Type="SSH" Port="2222"/>|' \
        /etc/vant/vant.conf.xml && systemctl restart vant.service && within active
}
key_kept() {
    [ "$(stat -c '%a %U %F' /var/lib/vant/ssh_host_ed25519_key)" = "600 vant regular file" ]
}
banner() {
    exec 4<>/dev/tcp/127.0.0.1/2222 || return 1
    local line
    read -r -t 5 line <&4
    exec 4>&-
    [[ $line == SSH-2.0-* ]]
}
check ssh-restart ssh_on
check ssh-key within key_kept
check ssh-logged within logged "SSH: Host key ssh_host_ed25519_key made: 256 SHA256:"
check ssh-banner within banner
echo DONE
systemctl poweroff --no-block
