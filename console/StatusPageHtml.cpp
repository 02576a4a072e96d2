#include "console/StatusPageHtml.h"

// Every text from the server is put in with textContent, never as markup: event lines
// hold what clients sent.
const char* const STATUS_PAGE_HTML = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="icon" href="data:,">
<title>TamvikRegSrv</title>
<style>
body { font: 14px/1.4 sans-serif; margin: 1.5em; color: #222; background: #fafafa; }
h1 { font-size: 1.3em; margin: 0 0 .3em; }
#status { font-weight: bold; margin-bottom: 1em; }
table { border-collapse: collapse; margin-bottom: 1em; }
td, th { padding: .2em .8em .2em 0; text-align: left; }
.up { color: #176f2c; } .down { color: #b3261e; } .off { color: #777; }
#counts span { margin-right: 1.5em; }
canvas { border: 1px solid #ccc; background: #fff; width: 100%; max-width: 900px; height: 160px; }
.key { font-size: .9em; color: #555; }
pre { background: #fff; border: 1px solid #ccc; padding: .5em; max-height: 24em; overflow: auto; font-size: 12px; }
#stale { color: #b3261e; }
</style>
</head>
<body>
<h1>TamvikRegSrv</h1>
<div id="status">…</div>
<div id="stale"></div>
<table id="stores"><thead><tr><th>Store</th><th>State</th><th>Where</th></tr></thead><tbody></tbody></table>
<div id="counts"></div>
<h2 style="font-size:1.1em">Registrations per second, last 15 minutes</h2>
<canvas id="plot" width="900" height="160"></canvas>
<div class="key"><span class="up">■ acknowledged</span> &nbsp; <span class="down">■ reset</span></div>
<h2 style="font-size:1.1em">Last event lines</h2>
<pre id="lines"></pre>
<script>
"use strict";
function cell(row, text, cls) {
  const td = document.createElement("td");
  td.textContent = text;
  if (cls) td.className = cls;
  row.appendChild(td);
}
function draw(ack, reset) {
  const canvas = document.getElementById("plot");
  const g = canvas.getContext("2d");
  const w = canvas.width, h = canvas.height;
  g.clearRect(0, 0, w, h);
  let most = 1;
  for (let k = 0; k < ack.length; k++) most = Math.max(most, ack[k], reset[k]);
  g.fillStyle = "#555";
  g.font = "11px sans-serif";
  g.fillText(String(most) + "/s", 4, 12);
  const series = [[ack, "#176f2c"], [reset, "#b3261e"]];
  for (const [values, colour] of series) {
    g.strokeStyle = colour;
    g.beginPath();
    for (let k = 0; k < values.length; k++) {
      const x = k * (w - 1) / Math.max(1, values.length - 1);
      const y = h - 2 - values[k] * (h - 18) / most;
      if (k === 0) g.moveTo(x, y); else g.lineTo(x, y);
    }
    g.stroke();
  }
}
function show(s) {
  document.getElementById("status").textContent = s.status + (s.ready ? " — not ready: " + s.ready : " — ready");
  const body = document.querySelector("#stores tbody");
  body.replaceChildren();
  for (const store of s.stores) {
    const row = document.createElement("tr");
    cell(row, store.name);
    cell(row, !store.on ? "off" : store.up ? "up" : "down", !store.on ? "off" : store.up ? "up" : "down");
    cell(row, store.detail);
    body.appendChild(row);
  }
  const counts = document.getElementById("counts");
  counts.replaceChildren();
  for (const [label, value] of [["port", s.port], ["acknowledged", s.acknowledged], ["reset", s.reset],
                                ["accepted", s.accepted], ["open now", s.open]]) {
    const span = document.createElement("span");
    span.textContent = label + ": " + value;
    counts.appendChild(span);
  }
  draw(s.acknowledgedPerSecond, s.resetPerSecond);
  const lines = document.getElementById("lines");
  const atEnd = lines.scrollTop + lines.clientHeight >= lines.scrollHeight - 4;
  lines.textContent = s.lines.join("\n");
  if (atEnd) lines.scrollTop = lines.scrollHeight;
}
async function refresh() {
  try {
    const answer = await fetch("/status.json", {cache: "no-store"});
    if (!answer.ok) throw new Error("status " + answer.status);
    show(await answer.json());
    document.getElementById("stale").textContent = "";
  } catch (e) {
    document.getElementById("stale").textContent = "The server does not answer (" + e.message + "); trying again.";
  }
  setTimeout(refresh, 1000);
}
refresh();
</script>
</body>
</html>
)html";
