#include "web/StatusPage.h"

// Each line's cell carries id "line-N" and data-state "busy" or "free", and
// its address in an element of class "addr" and how the caller came
// ("telnet", "ssh") in one of class "kind", for people and tests alike.
const char kStatusPage[] = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>VANT status</title>
<style>
:root { --bg:#0b1320; --panel:#14213a; --edge:#2a3b5e; --text:#e6edf7; --dim:#8fa3c2;
        --idle:#3ccf6e; --krnl:#ef5a5a; --user:#36c2d6; --busy:#f0b429; --free:#2a3b5e; }
* { box-sizing:border-box; }
body { margin:0; background:var(--bg); color:var(--text);
       font:15px/1.35 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; }
header { display:flex; flex-wrap:wrap; align-items:baseline; gap:.5rem 1rem;
         padding:.7rem 1rem; background:#7a1f2b; }
header h1 { margin:0; font-size:1.15rem; letter-spacing:.05em; }
header .clock { margin-left:auto; font-variant-numeric:tabular-nums; }
#state { font-size:.85rem; color:#ffd7dc; }
main { display:grid; gap:.8rem; padding:.8rem; align-items:start;
       grid-template-columns:repeat(auto-fit,minmax(290px,1fr)); }
section { background:var(--panel); border:1px solid var(--edge); border-radius:8px; padding:.7rem .8rem; }
section h2 { margin:0 0 .5rem; font-size:.8rem; text-transform:uppercase; letter-spacing:.08em; color:var(--dim); }
.meter { display:grid; grid-template-columns:3.2rem 1fr 4.6rem; align-items:center; gap:.5rem; margin:.25rem 0; }
.bar { height:.8rem; background:#0a101c; border-radius:4px; overflow:hidden; }
.bar > span { display:block; height:100%; width:0; transition:width .4s; }
.value { text-align:right; font-variant-numeric:tabular-nums; }
dl { display:grid; grid-template-columns:1fr auto; gap:.2rem .8rem; margin:0; }
dt { color:var(--dim); } dd { margin:0; text-align:right; font-variant-numeric:tabular-nums; }
#lines { grid-column:1/-1; }
.grid { display:grid; gap:.35rem; grid-template-columns:repeat(auto-fill,minmax(150px,1fr)); }
.line { border:1px solid var(--edge); border-left:.35rem solid var(--free); border-radius:6px;
        padding:.3rem .45rem; min-height:3.6rem; font-size:.85rem; }
.line .no { font-weight:600; } .line .what { color:var(--dim); }
.line[data-state="busy"] { border-left-color:var(--busy); background:#2a2410; }
.line[data-state="busy"] .what { color:var(--text); }
.addr, .name, .dur { display:block; overflow:hidden; text-overflow:ellipsis; white-space:nowrap; }
.name, .dur { color:var(--dim); font-size:.78rem; }
.hosts { overflow-x:auto; margin-top:.6rem; }
table { width:100%; border-collapse:collapse; font-size:.8rem; }
td:nth-child(2) { font-family:ui-monospace, monospace; font-size:.75rem; word-break:break-all; }
th, td { text-align:left; padding:.15rem .3rem; border-bottom:1px solid var(--edge); }
th { color:var(--dim); font-weight:500; }
@media (max-width:420px) { .grid { grid-template-columns:repeat(2,1fr); } body { font-size:14px; } }
</style>
</head>
<body>
<header><h1>VANT <span id="version"></span></h1><span id="state">connecting&hellip;</span>
<span class="clock"><span id="date"></span> <strong id="time"></strong></span></header>
<main>
<section><h2>System loading</h2>
<div class="meter"><span>Idle</span><div class="bar"><span id="bar-idle" style="background:var(--idle)"></span></div><span class="value" id="idle"></span></div>
<div class="meter"><span>Krnl</span><div class="bar"><span id="bar-krnl" style="background:var(--krnl)"></span></div><span class="value" id="krnl"></span></div>
<div class="meter"><span>User</span><div class="bar"><span id="bar-user" style="background:var(--user)"></span></div><span class="value" id="user"></span></div>
</section>
<section><h2>System thruput</h2>
<div class="meter"><span>Resp</span><div class="bar"><span id="bar-resp" style="background:var(--idle)"></span></div><span class="value" id="resp"></span></div>
<div class="meter"><span>Inpt</span><div class="bar"><span id="bar-inpt" style="background:var(--krnl)"></span></div><span class="value" id="inpt"></span></div>
<div class="meter"><span>Outp</span><div class="bar"><span id="bar-outp" style="background:var(--user)"></span></div><span class="value" id="outp"></span></div>
</section>
<section><h2>Connect statistics</h2><dl>
<dt>Total # of connections</dt><dd id="total"></dd>
<dt>Since start</dt><dd id="since"></dd>
<dt>Sessions now</dt><dd id="sessions"></dd>
<dt>Number of last session</dt><dd id="last"></dd>
<dt>Number of next session</dt><dd id="next"></dd>
<dt>Number of threads used</dt><dd id="threads"></dd>
<dt>Running for</dt><dd id="uptime"></dd>
</dl></section>
<section><h2>ZELB statistics</h2><dl>
<dt>Last SAP</dt><dd id="lastsap"></dd>
<dt>SAP servers on network</dt><dd id="servers"></dd>
<dt>Our advertisement</dt><dd id="registered"></dd>
<dt>Calls lost due to busy</dt><dd id="busy"></dd>
<dt>Calls lost to downtime</dt><dd id="down"></dd>
</dl>
<div class="hosts"><table><thead><tr><th>Host</th><th>Address</th><th>Hops</th><th>Age</th></tr></thead><tbody id="hosts"></tbody></table></div>
</section>
<section id="lines"><h2>Lines <span id="inuse"></span></h2><div class="grid" id="grid"></div></section>
</main>
<script>
"use strict";
const $ = id => document.getElementById(id);
const grid = $("grid");
for (let n = 1; n <= 32; n++) {
  const cell = document.createElement("div");
  cell.className = "line"; cell.id = "line-" + n; cell.dataset.state = "free";
  cell.innerHTML = '<span class="no">' + n + '</span> <span class="what">Idle</span>' +
    '<span class="kind"></span><span class="addr"></span><span class="name"></span>' +
    '<span class="dur"></span>';
  grid.appendChild(cell);
}
function text(id, value) { $(id).textContent = value; }
function bar(id, share) { $(id).style.width = Math.max(0, Math.min(1, share)) * 100 + "%"; }
function span(seconds) {
  const d = Math.floor(seconds / 86400), h = Math.floor(seconds / 3600) % 24,
        m = Math.floor(seconds / 60) % 60, s = seconds % 60;
  const two = v => String(v).padStart(2, "0");
  return (d ? d + "d " : "") + two(h) + ":" + two(m) + ":" + two(s);
}
function kib(bytes) { return (bytes / 1024).toFixed(bytes < 10240 ? 1 : 0); }
function show(j) {
  text("version", j.version);
  const now = new Date(j.time);
  text("date", now.toLocaleDateString(undefined, {day: "numeric", month: "short", year: "2-digit"}));
  text("time", now.toLocaleTimeString(undefined, {hour12: false}));
  text("idle", j.cpu.idle_percent + " %"); bar("bar-idle", j.cpu.idle_percent / 100);
  text("krnl", j.cpu.kernel_percent + " %"); bar("bar-krnl", j.cpu.kernel_percent / 100);
  text("user", j.cpu.user_percent + " %"); bar("bar-user", j.cpu.user_percent / 100);
  text("resp", j.tick_ms.toFixed(3) + " ms"); bar("bar-resp", j.tick_ms / 100);
  text("inpt", kib(j.last_second.bytes_in) + " KiB/s"); bar("bar-inpt", j.last_second.bytes_in / 65536);
  text("outp", kib(j.last_second.bytes_out) + " KiB/s"); bar("bar-outp", j.last_second.bytes_out / 65536);
  const c = j.connections;
  text("total", c.total); text("since", c.since_start); text("sessions", c.sessions);
  text("last", c.last_session); text("next", c.next_session); text("threads", c.threads);
  text("busy", c.lost_busy); text("down", c.lost_down);
  text("uptime", span(j.uptime_seconds));
  text("lastsap", j.sap.last_heard || "\u2014"); text("servers", j.sap.servers);
  text("registered", j.sap.registered ? "announced" : "not announced");
  const rows = $("hosts"); rows.textContent = "";
  for (const h of j.sap.hosts) {
    const tr = rows.insertRow();
    for (const v of [h.name, h.address, h.hops, h.age_seconds + " s"]) tr.insertCell().textContent = v;
  }
  text("inuse", "\u2014 " + j.lines_in_use + " in use");
  for (const l of j.lines) {
    const cell = $("line-" + l.line), busy = l.state === "busy";
    cell.dataset.state = l.state;
    cell.querySelector(".what").textContent = busy ? "Busy" : "Idle";
    cell.querySelector(".kind").textContent = busy && l.kind ? l.kind : "";
    cell.querySelector(".addr").textContent = busy ? l.address : "";
    cell.querySelector(".name").textContent = busy && l.name !== l.address ? l.name : "";
    cell.querySelector(".dur").textContent = busy ? span(l.duration_seconds) : "";
  }
  text("state", "live");
}
async function refresh() {
  try {
    const answer = await fetch("/status.json", {cache: "no-store"});
    if (!answer.ok) throw new Error(answer.status);
    show(await answer.json());
  } catch (e) {
    text("state", "no answer from the gateway");
  }
  setTimeout(refresh, 1000);
}
refresh();
</script>
</body>
</html>
)page";
