#include "serve/StatusPage.h"

namespace quarrix {

const std::string_view kStatusPage = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>quarrix-harvest --serve</title>
<style>
body { font: 14px system-ui, sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.3em; }
.figures { display: flex; flex-wrap: wrap; gap: .8em; margin-bottom: 1em; }
.figure { border: 1px solid #ccc; border-radius: 4px; padding: .4em .8em; min-width: 6em; }
.figure b { display: block; font-size: 1.4em; }
table { border-collapse: collapse; }
th, td { border-bottom: 1px solid #ddd; padding: .2em .7em; text-align: left; }
th { cursor: pointer; user-select: none; background: #f4f4f4; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
tr.benched td { color: #a00; }
#histogram { display: flex; align-items: flex-end; gap: 4px; height: 120px; margin: .5em 0 1.5em; }
#histogram div { width: 48px; background: #4a7; position: relative; min-height: 1px; }
#histogram span { position: absolute; bottom: -1.4em; font-size: 11px; white-space: nowrap; }
#updated { color: #777; font-size: 12px; }
</style>
</head>
<body>
<h1>Rotating proxy</h1>
<div class="figures">
  <div class="figure">live <b id="live">-</b></div>
  <div class="figure">benched <b id="benched">-</b></div>
  <div class="figure">clients now <b id="clients">-</b></div>
  <div class="figure">requests <b id="requests">-</b></div>
  <div class="figure">failures <b id="failures">-</b></div>
  <div class="figure">failovers <b id="failovers">-</b></div>
  <div class="figure">bytes up <b id="bytes-up">-</b></div>
  <div class="figure">bytes down <b id="bytes-down">-</b></div>
</div>
<h2>Time to the way open, ms</h2>
<div id="histogram"></div>
<h2>Upstreams</h2>
<p><input id="filter" placeholder="filter: address, protocol, country, state" size="40"></p>
<table>
<thead><tr>
<th data-key="proxy">proxy</th><th data-key="protocol">protocol</th>
<th data-key="country">country</th><th data-key="anonymity">anonymity</th>
<th data-key="ms">ms</th><th data-key="state">state</th>
<th data-key="opened">through</th><th data-key="failed">failed</th>
</tr></thead>
<tbody id="upstreams"></tbody>
</table>
<p id="updated"></p>
<script>
"use strict";
let rows = [];
let sortKey = "proxy";
let ascending = true;
const numeric = new Set(["ms", "opened", "failed"]);

function text(id, value) { document.getElementById(id).textContent = String(value); }

function cell(tr, value, isNumber) {
  const td = document.createElement("td");
  td.textContent = value === null || value === undefined ? "" : String(value);
  if (isNumber) td.className = "n";
  tr.appendChild(td);
}

function drawTable() {
  const wanted = document.getElementById("filter").value.trim().toLowerCase();
  const shown = rows.filter(r => !wanted || [r.proxy, r.protocol, r.country, r.anonymity, r.state]
    .some(v => v && String(v).toLowerCase().includes(wanted)));
  shown.sort((a, b) => {
    let x = a[sortKey], y = b[sortKey];
    if (numeric.has(sortKey)) { x = Number(x); y = Number(y); }
    else { x = String(x ?? ""); y = String(y ?? ""); }
    return (x < y ? -1 : x > y ? 1 : 0) * (ascending ? 1 : -1);
  });
  const body = document.getElementById("upstreams");
  body.replaceChildren();
  for (const r of shown) {
    const tr = document.createElement("tr");
    if (r.state === "benched") tr.className = "benched";
    cell(tr, r.proxy); cell(tr, r.protocol); cell(tr, r.country); cell(tr, r.anonymity);
    cell(tr, r.ms, true); cell(tr, r.state); cell(tr, r.opened, true); cell(tr, r.failed, true);
    body.appendChild(tr);
  }
}

function drawHistogram(latency) {
  const box = document.getElementById("histogram");
  box.replaceChildren();
  const most = Math.max(1, ...latency.counts);
  latency.counts.forEach((count, i) => {
    const bar = document.createElement("div");
    bar.style.height = Math.round(100 * count / most) + "px";
    bar.title = count + " connections";
    const label = document.createElement("span");
    label.textContent = i < latency.bounds.length ? "\u2264" + latency.bounds[i] : ">" + latency.bounds[i - 1];
    bar.appendChild(label);
    box.appendChild(bar);
  });
}

async function refresh() {
  try {
    const [status, upstreams] = await Promise.all([
      fetch("status", {cache: "no-store"}).then(r => r.json()),
      fetch("upstreams", {cache: "no-store"}).then(r => r.json())]);
    text("live", status.upstreams.live);
    text("benched", status.upstreams.benched);
    text("clients", status.clients);
    text("requests", status.requests);
    text("failures", status.failures);
    text("failovers", status.failovers);
    text("bytes-up", status.bytes_up);
    text("bytes-down", status.bytes_down);
    drawHistogram(status.latency_ms);
    rows = upstreams;
    drawTable();
    text("updated", "updated " + new Date().toLocaleTimeString());
  } catch (e) {
    text("updated", "cannot reach the server: " + e);
  }
}

document.querySelectorAll("th").forEach(th => th.addEventListener("click", () => {
  const key = th.dataset.key;
  ascending = key === sortKey ? !ascending : true;
  sortKey = key;
  drawTable();
}));
document.getElementById("filter").addEventListener("input", drawTable);
refresh();
setInterval(refresh, 2000);
</script>
</body>
</html>
)PAGE";

} // namespace quarrix
