#include "web/StatusPage.h"

// Each line's cell carries id "line-N" and data-state "busy" or "free", its
// address in an element of class "addr" and how the caller came ("telnet",
// "ssh") in one of class "kind"; the charts are SVG elements
// of class "chart" with one polyline per series; the recent calls are the
// rows of tbody "calls"; the header's "state" says "live" or "stale". For
// people and tests alike.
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
body.stale header { background:#4a4f58; }
body.stale #state { color:#fff; font-weight:700; background:#b3261e; padding:.1rem .5rem; border-radius:4px; }
body.stale main, body.stale header .clock { filter:grayscale(1); opacity:.45; }
main { display:grid; gap:.8rem; padding:.8rem; align-items:start;
       grid-template-columns:repeat(auto-fit,minmax(230px,1fr)); }
section { background:var(--panel); border:1px solid var(--edge); border-radius:8px; padding:.7rem .8rem; min-width:0; }
section h2 { margin:0 0 .5rem; font-size:.8rem; text-transform:uppercase; letter-spacing:.08em; color:var(--dim); }
.meter { display:grid; grid-template-columns:3.2rem 1fr 5.6rem; align-items:center; gap:.5rem; margin:.25rem 0; }
.bar { height:.8rem; background:#0a101c; border-radius:4px; overflow:hidden; }
.bar > span { display:block; height:100%; width:0; transition:width .4s; }
.value { text-align:right; font-variant-numeric:tabular-nums; white-space:nowrap; }
.scale { color:var(--dim); font-size:.75rem; text-align:right; }
dl { display:grid; grid-template-columns:1fr auto; gap:.2rem .8rem; margin:0; }
dt { color:var(--dim); } dd { margin:0; text-align:right; font-variant-numeric:tabular-nums; }
.wide { grid-column:1/-1; }
.grid { display:grid; gap:.35rem; grid-template-columns:repeat(auto-fill,minmax(160px,1fr)); }
.line { border:1px solid var(--edge); border-left:.35rem solid var(--free); border-radius:6px;
        padding:.3rem .45rem; min-height:4.6rem; font-size:.85rem; min-width:0; }
.line .no { font-weight:600; } .line .what { color:var(--dim); }
.line .kind { color:var(--dim); font-size:.75rem; margin-left:.3rem; }
.line[data-state="busy"] { border-left-color:var(--busy); background:#2a2410; }
.line[data-state="busy"] .what { color:var(--text); }
.addr, .name, .dur, .traffic span { display:block; overflow:hidden; text-overflow:ellipsis; white-space:nowrap; }
.name, .dur, .traffic { color:var(--dim); font-size:.78rem; }
.scroll { overflow-x:auto; }
.hosts { margin-top:.6rem; }
table { width:100%; border-collapse:collapse; font-size:.8rem; }
th, td { text-align:left; padding:.15rem .4rem; border-bottom:1px solid var(--edge); white-space:nowrap; }
td.num, th.num { text-align:right; font-variant-numeric:tabular-nums; }
.mono { font-family:ui-monospace, monospace; font-size:.75rem; }
th { color:var(--dim); font-weight:500; }
.charts { display:grid; gap:.8rem; grid-template-columns:repeat(auto-fit,minmax(260px,1fr)); }
.chart-box h3 { margin:0 0 .2rem; font-size:.8rem; font-weight:500; }
.chart-box .peak { color:var(--dim); font-weight:400; }
svg.chart { width:100%; height:110px; display:block; background:#0a101c; border-radius:4px; }
svg.chart polyline { fill:none; stroke-width:1.5; vector-effect:non-scaling-stroke; }
.axis { display:flex; justify-content:space-between; color:var(--dim); font-size:.72rem; }
.chart-wrap { position:relative; }
.chart-wrap .top { position:absolute; top:2px; left:4px; color:var(--dim); font-size:.72rem; }
@media (min-width:1200px) { #zelb { grid-column:span 2; } }
.key { font-size:.75rem; color:var(--dim); }
.key b { display:inline-block; width:.7rem; height:.2rem; vertical-align:middle; margin:0 .2rem 0 .5rem; }
.empty { color:var(--dim); font-size:.85rem; }
.up { color:var(--idle); } .down { color:var(--krnl); }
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
<div class="scale" id="scale"></div>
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
<section id="zelb"><h2>ZELB statistics</h2><dl>
<dt>Host</dt><dd id="hoststate"></dd>
<dt>Last up</dt><dd id="lastup"></dd>
<dt>Last down</dt><dd id="lastdown"></dd>
<dt>Last SAP</dt><dd id="lastsap"></dd>
<dt>SAP servers on network</dt><dd id="servers"></dd>
<dt>Our advertisement</dt><dd id="registered"></dd>
<dt>Calls lost due to busy</dt><dd id="busy"></dd>
<dt>Calls lost to downtime</dt><dd id="down"></dd>
</dl>
<div class="scroll hosts"><table><thead><tr><th>Host</th><th>Address</th><th class="num">Hops</th><th class="num">Age</th></tr></thead><tbody id="hosts"></tbody></table></div>
</section>
<section class="wide" id="history"><h2>The last hour</h2><div class="charts">
<div class="chart-box"><h3>Lines in use <span class="peak" id="peak-lines"></span></h3>
<div class="chart-wrap"><svg class="chart" id="chart-lines" viewBox="0 0 600 110" preserveAspectRatio="none"></svg><span class="top" id="top-lines"></span></div>
<div class="axis"><span class="from"></span><span>now</span></div></div>
<div class="chart-box"><h3>Throughput <span class="peak" id="peak-bytes"></span></h3>
<div class="chart-wrap"><svg class="chart" id="chart-bytes" viewBox="0 0 600 110" preserveAspectRatio="none"></svg><span class="top" id="top-bytes"></span></div>
<div class="axis"><span class="from"></span><span>now</span></div>
<div class="key"><b style="background:var(--krnl)"></b>in from callers<b style="background:var(--user)"></b>out to callers</div></div>
</div></section>
<section class="wide" id="lines"><h2>Lines <span id="inuse"></span></h2><div class="grid" id="grid"></div>
<p class="empty" id="nolines">The host has not given a line yet.</p></section>
<section class="wide"><h2>Recent calls</h2><div class="scroll"><table>
<thead><tr><th>Started</th><th>Ended</th><th>Address</th><th>Name</th><th class="num">Line</th><th class="num">Length</th><th class="num">In</th><th class="num">Out</th><th>Kind</th></tr></thead>
<tbody id="calls"></tbody></table></div><p class="empty" id="nocalls">No call has ended yet.</p></section>
<section class="wide" id="tunnel"><h2>IPX network</h2><dl id="link"></dl>
<div class="scroll" id="clients-box"><table><thead><tr><th>IPX address</th><th>UDP address</th><th>Last heard</th><th class="num">Frames relayed</th><th class="num">Broadcasts dropped</th></tr></thead>
<tbody id="clients"></tbody></table></div></section>
</main>
<script>
"use strict";
const $ = id => document.getElementById(id);
const HOUR = 3600;
const history = {time: [], lines: [], inRate: [], outRate: []};
let lastGood = null;
function text(id, value) { $(id).textContent = value; }
function bar(id, share) { $(id).style.width = Math.max(0, Math.min(1, share)) * 100 + "%"; }
function span(seconds) {
  seconds = Math.floor(seconds);
  const d = Math.floor(seconds / 86400), h = Math.floor(seconds / 3600) % 24,
        m = Math.floor(seconds / 60) % 60, s = seconds % 60;
  const two = v => String(v).padStart(2, "0");
  return (d ? d + "d " : "") + two(h) + ":" + two(m) + ":" + two(s);
}
function bytes(n) {
  const units = ["B", "KiB", "MiB", "GiB", "TiB"];
  let i = 0;
  while (n >= 1024 && i < units.length - 1) { n /= 1024; i++; }
  return (i === 0 ? n : n.toFixed(n < 10 ? 1 : 0)) + " " + units[i];
}
function rate(n) { return bytes(n) + "/s"; }
// The next of 1, 2, 5 times a power of ten at or above v, so that a scale
// follows the data and still reads as a round figure.
function niceCeil(v) {
  if (!(v > 0)) return 1;
  const p = Math.pow(10, Math.floor(Math.log10(v)));
  for (const m of [1, 2, 5, 10]) if (m * p >= v) return m * p;
  return 10 * p;
}
function niceBytes(v) {
  if (!(v > 0)) return 1024;
  let p = 1;
  while (p * 1024 <= v) p *= 1024;
  return niceCeil(v / p) * p;
}
const two = v => String(v).padStart(2, "0");
function fullDate(d) {
  return d.toLocaleDateString(undefined, {weekday: "long", day: "numeric", month: "long", year: "numeric"});
}
function clockTime(d) { return d.toLocaleTimeString(undefined, {hour12: false}); }
function stamp(d) {
  return d.getFullYear() + "-" + two(d.getMonth() + 1) + "-" + two(d.getDate()) + " " + clockTime(d);
}
function stampOf(iso) { return iso ? stamp(new Date(iso)) : "\u2014"; }
function cell(row, value, cls) { const c = row.insertCell(); c.textContent = value; if (cls) c.className = cls; return c; }

function lineCell(n) {
  let c = $("line-" + n);
  if (c) return c;
  c = document.createElement("div");
  c.className = "line"; c.id = "line-" + n; c.dataset.state = "free";
  c.innerHTML = '<span class="no">' + n + '</span> <span class="what">Idle</span>' +
    '<span class="kind"></span><span class="addr"></span><span class="name"></span><span class="dur"></span><span class="traffic"><span class="in"></span><span class="out"></span></span>';
  $("grid").appendChild(c);
  return c;
}
function showLines(j) {
  text("inuse", "\u2014 " + j.lines_in_use + " in use of the " + j.host_lines + " the host has given");
  $("nolines").hidden = j.lines.length > 0;
  for (const l of j.lines) {
    const c = lineCell(l.line), busy = l.state === "busy";
    c.dataset.state = l.state;
    c.querySelector(".what").textContent = busy ? "Busy" : "Idle";
    c.querySelector(".kind").textContent = busy && l.kind ? l.kind : "";
    c.querySelector(".addr").textContent = busy ? l.address : "";
    c.querySelector(".name").textContent = busy && l.name ? l.name : "";
    c.querySelector(".dur").textContent = busy ? span(l.duration_seconds) : "";
    c.querySelector(".in").textContent = busy ? "in " + bytes(l.bytes_in) + " \u00b7 " + rate(l.in_per_second) : "";
    c.querySelector(".out").textContent = busy ? "out " + bytes(l.bytes_out) + " \u00b7 " + rate(l.out_per_second) : "";
  }
}
function showHost(j) {
  const h = j.host;
  const st = $("hoststate");
  st.textContent = h.up === null ? "\u2014" : (h.up ? "up" : "down");
  st.className = h.up === null ? "" : (h.up ? "up" : "down");
  const up = h.changes.find(c => c.up), down = h.changes.find(c => !c.up);
  text("lastup", up ? stampOf(up.time) : "\u2014");
  text("lastdown", down ? stampOf(down.time) : "\u2014");
}
function showTunnel(t) {
  const link = $("link"); link.textContent = "";
  const pair = (k, v) => {
    const dt = document.createElement("dt"), dd = document.createElement("dd");
    dt.textContent = k; dd.textContent = v; link.append(dt, dd);
  };
  const box = $("clients-box");
  if (t.mode === "hub") {
    pair("Mode", "tunnel hub");
    pair("Clients", t.client_count);
    pair("Frames in / out", t.frames_in + " / " + t.frames_out);
    pair("Broadcasts dropped", t.broadcasts_dropped);
    box.hidden = false;
    const rows = $("clients"); rows.textContent = "";
    for (const c of t.clients) {
      const tr = rows.insertRow();
      cell(tr, c.ipx_address, "mono"); cell(tr, c.udp_address, "mono");
      cell(tr, stampOf(c.last_heard) + " (" + c.idle_seconds + " s ago)");
      cell(tr, c.frames_relayed, "num"); cell(tr, c.broadcasts_dropped, "num");
    }
    return;
  }
  box.hidden = true;
  if (t.mode === "none") { pair("Mode", "no network"); return; }
  pair("Mode", t.mode === "client" ? "tunnel client of " + t.peer : "Ethernet on " + t.peer);
  pair("Link", t.state + " since " + stampOf(t.since));
}
function show(j) {
  text("version", j.version);
  const now = new Date(j.time);
  text("date", fullDate(now));
  text("time", clockTime(now));
  text("idle", j.cpu.idle_percent + " %"); bar("bar-idle", j.cpu.idle_percent / 100);
  text("krnl", j.cpu.kernel_percent + " %"); bar("bar-krnl", j.cpu.kernel_percent / 100);
  text("user", j.cpu.user_percent + " %"); bar("bar-user", j.cpu.user_percent / 100);
  // The bars' scale is the busiest second of the hour, this one included.
  const top = niceBytes(Math.max(j.last_second.bytes_in, j.last_second.bytes_out,
                                 ...history.inRate, ...history.outRate));
  const respTop = niceCeil(Math.max(j.tick_ms, 1));
  text("resp", j.tick_ms.toFixed(3) + " ms"); bar("bar-resp", j.tick_ms / respTop);
  text("inpt", rate(j.last_second.bytes_in)); bar("bar-inpt", j.last_second.bytes_in / top);
  text("outp", rate(j.last_second.bytes_out)); bar("bar-outp", j.last_second.bytes_out / top);
  text("scale", "full bars: " + respTop + " ms, " + rate(top));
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
    cell(tr, h.name); cell(tr, h.address, "mono"); cell(tr, h.hops, "num"); cell(tr, h.age_seconds + " s", "num");
  }
  showHost(j);
  showLines(j);
  showTunnel(j.tunnel);
}

function esc(v) { return String(v).replace(/[&<>"]/g, c => "&#" + c.charCodeAt(0) + ";"); }
// One chart, from the oldest sample of the hour (a minute at least) to now
// from left to right, each series scaled to the largest value in view.
// Written as markup into the SVG element, whose children the browser then
// parses as SVG; the labels are the page's own text around it.
function chart(id, series, top, width, now) {
  const W = 600, H = 110, pad = 6;
  let svg = "";
  for (const f of [0.5, 1]) {
    const y = (H - (H - pad) * f).toFixed(1);
    svg += '<line x1="0" x2="' + W + '" y1="' + y + '" y2="' + y +
           '" stroke="#2a3b5e" stroke-width="1" vector-effect="non-scaling-stroke"/>';
  }
  for (const s of series) {
    const pts = [];
    for (let i = 0; i < history.time.length; i++) {
      const x = W - (now - history.time[i]) / width * W;
      if (x < 0) continue;
      pts.push(x.toFixed(1) + "," + (H - s.values[i] / top * (H - pad)).toFixed(1));
    }
    svg += '<polyline points="' + pts.join(" ") + '" stroke="' + s.color + '"/>';
  }
  $(id).innerHTML = svg;
}
function ago(seconds) {
  return seconds >= 120 ? "\u2212" + Math.round(seconds / 60) + " min" : "\u2212" + seconds + " s";
}
function drawCharts(now) {
  const width = Math.min(HOUR, Math.max(60, history.time.length ? now - history.time[0] : 60));
  for (const e of document.querySelectorAll(".axis .from")) e.textContent = ago(width);
  const peakLines = Math.max(0, ...history.lines);
  const linesTop = niceCeil(Math.max(1, peakLines));
  text("peak-lines", "\u2014 peak " + peakLines);
  text("top-lines", linesTop);
  chart("chart-lines", [{values: history.lines, color: "#f0b429"}], linesTop, width, now);
  const peakBytes = Math.max(0, ...history.inRate, ...history.outRate);
  const bytesTop = niceBytes(peakBytes);
  text("peak-bytes", "\u2014 peak " + rate(peakBytes));
  text("top-bytes", rate(bytesTop));
  chart("chart-bytes", [{values: history.inRate, color: "#ef5a5a"}, {values: history.outRate, color: "#36c2d6"}],
        bytesTop, width, now);
}
function addHistory(h) {
  for (let i = 0; i < h.time.length; i++) {
    history.time.push(h.time[i]); history.lines.push(h.lines_in_use[i]);
    history.inRate.push(h.in_per_second[i]); history.outRate.push(h.out_per_second[i]);
  }
  const cut = history.time.findIndex(t => t > h.now - HOUR);
  const drop = cut < 0 ? history.time.length : cut;
  for (const k in history) history[k].splice(0, drop);
  drawCharts(h.now);
}
function showCalls(j) {
  const rows = $("calls"); rows.textContent = "";
  $("nocalls").hidden = j.calls.length > 0;
  for (const c of j.calls) {
    const tr = rows.insertRow();
    tr.dataset.ended = c.ended;
    cell(tr, stampOf(c.start)); cell(tr, c.ended_text); cell(tr, c.address, "mono"); cell(tr, c.name || "");
    cell(tr, c.line === null ? "\u2014" : c.line, "num"); cell(tr, span(c.duration_seconds), "num");
    cell(tr, bytes(c.bytes_in), "num"); cell(tr, bytes(c.bytes_out), "num"); cell(tr, c.kind);
  }
}

async function get(path) {
  const answer = await fetch(path, {cache: "no-store"});
  if (!answer.ok) throw new Error(answer.status);
  return answer.json();
}
function stale() {
  document.body.classList.add("stale");
  for (const s of document.querySelectorAll("section")) s.dataset.stale = "true";
  text("state", "STALE \u2014 no answer from the gateway" + (lastGood ? " since " + stamp(lastGood) : "") +
       "; the values shown are old");
}
let tick = 0;
async function refresh() {
  try {
    const since = history.time.length ? history.time[history.time.length - 1] : 0;
    const [status, hist] = await Promise.all([get("/status.json"), get("/history.json?since=" + since)]);
    addHistory(hist);
    show(status);
    if (tick++ % 2 === 0) showCalls(await get("/calls.json"));
    lastGood = new Date();
    document.body.classList.remove("stale");
    for (const s of document.querySelectorAll("section")) delete s.dataset.stale;
    text("state", "live");
  } catch (e) {
    stale();
  }
  setTimeout(refresh, 1000);
}
refresh();
</script>
</body>
</html>
)page";
