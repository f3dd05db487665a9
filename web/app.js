// The page of `tavikcan web`. It shows what the server's JSON API and its batch stream say
// and sends the user's actions back; every CANopen decoding (states, emergencies, PDO values,
// trace lines) comes from the server, so this file only formats, filters and plots.
"use strict";

(function () {
  const token = new URLSearchParams(location.search).get("token") || "";

  // ---------------------------------------------------------------- helpers

  const $ = (selector, root) => (root || document).querySelector(selector);
  const $$ = (selector, root) => Array.from((root || document).querySelectorAll(selector));

  function element(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attributes || {})) {
      if (value === undefined || value === null || value === false) continue;
      if (key === "class") node.className = value;
      else if (key === "text") node.textContent = value;
      else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
      else node.setAttribute(key, value === true ? "" : String(value));
    }
    for (const child of children) {
      if (child === null || child === undefined) continue;
      node.append(child instanceof Node ? child : String(child));
    }
    return node;
  }

  function hex(value, digits) {
    if (value === null || value === undefined || value === "") return "";
    if (typeof value === "string") return value;
    return "0x" + Number(value).toString(16).toUpperCase().padStart(digits || 1, "0");
  }

  // Numbers in the API are plain JSON numbers; indexes may also come as "0x1017".
  function toNumber(value) {
    if (typeof value === "number") return value;
    if (typeof value !== "string" || value.trim() === "") return NaN;
    const text = value.trim();
    return /^0x/i.test(text) ? parseInt(text, 16) : Number(text);
  }

  function formatNumber(value, digits) {
    if (value === null || value === undefined || !isFinite(value)) return "–";
    return Number(value).toLocaleString("en", {maximumFractionDigits: digits ?? 1});
  }

  function formatBitRate(bitRate) {
    if (!bitRate) return "untimed";
    if (bitRate >= 1000000 && bitRate % 1000000 === 0) return bitRate / 1000000 + " Mbit/s";
    if (bitRate >= 1000) return bitRate / 1000 + " kbit/s";
    return bitRate + " bit/s";
  }

  // Times come as epoch microseconds (capture times), epoch milliseconds or ISO text.
  function timeToSeconds(time) {
    if (typeof time === "string") {
      const parsed = Date.parse(time);
      return isNaN(parsed) ? Date.now() / 1000 : parsed / 1000;
    }
    if (typeof time !== "number" || !isFinite(time)) return Date.now() / 1000;
    if (time > 1e14) return time / 1e6;
    if (time > 1e11) return time / 1e3;
    return time;
  }

  function formatClock(seconds) {
    const date = new Date(seconds * 1000);
    const pad = (n, w) => String(n).padStart(w || 2, "0");
    return pad(date.getHours()) + ":" + pad(date.getMinutes()) + ":" + pad(date.getSeconds()) +
           "." + pad(date.getMilliseconds(), 3);
  }

  let messageTimer = 0;
  function showMessage(text, kind) {
    const box = $("#message");
    box.textContent = text;
    box.className = kind || "info";
    box.hidden = false;
    clearTimeout(messageTimer);
    messageTimer = setTimeout(() => { box.hidden = true; }, kind === "error" ? 12000 : 5000);
  }

  class ApiError extends Error {
    constructor(status, body) {
      super(describeError(body) || "HTTP " + status);
      this.status = status;
      this.body = body || {};
    }
  }

  function describeError(body) {
    if (!body || typeof body !== "object") return "";
    let text = body.error || "";
    if (body.abortText) text += (text ? ": " : "") + body.abortText;
    if (body.abortCode !== undefined && body.abortCode !== null)
      text += " (abort " + hex(body.abortCode, 8) + ")";
    return text;
  }

  // One call of the JSON API. Changing requests carry the token the program printed.
  async function api(method, path, body, contentType) {
    const headers = {};
    if (method !== "GET") headers["X-Token"] = token;
    let payload;
    if (body instanceof Blob || typeof body === "string") {
      payload = body;
      headers["Content-Type"] = contentType || "application/octet-stream";
    } else if (body !== undefined) {
      payload = JSON.stringify(body);
      headers["Content-Type"] = "application/json";
    }
    const response = await fetch(path, {method, headers, body: payload});
    const text = await response.text();
    let parsed = null;
    try { parsed = text ? JSON.parse(text) : null; } catch (e) { parsed = {error: text}; }
    if (!response.ok) throw new ApiError(response.status, parsed);
    return parsed;
  }

  function reportFailure(what) {
    return (error) => showMessage(what + ": " + error.message, "error");
  }

  // ---------------------------------------------------------------- charts

  // A uPlot chart of named series against time; series may arrive at different times, so
  // the chart joins their time stamps (gaps are spanned). Points older than `keepSeconds`
  // go, and at most `maxPoints` stay per series, so that neither a long session nor a
  // fast PDO grows the page without bound.
  class TimeChart {
    constructor(container, options) {
      this.container = container;
      this.keepSeconds = options.keepSeconds || 600;
      this.maxPoints = options.maxPoints || 20000;
      this.yLabel = options.yLabel || "";
      this.series = new Map();   // key -> {label, t: [], v: []}
      this.paused = false;
      this.zoomed = false;
      this.plot = null;
      this.dirty = false;
      this.height = options.height || 260;
      this.fromZero = Boolean(options.fromZero);   // a rate or a share: the axis starts at 0
      window.addEventListener("resize", () => this.resize());
    }

    has(key) { return this.series.has(key); }

    add(key, label) {
      if (this.series.has(key)) return;
      this.series.set(key, {label, t: [], v: []});
      this.rebuild();
    }

    remove(key) {
      if (!this.series.delete(key)) return;
      this.rebuild();
    }

    clear() {
      this.series.clear();
      this.rebuild();
    }

    push(key, seconds, value) {
      const series = this.series.get(key);
      if (!series || typeof value !== "number" || !isFinite(value)) return;
      // Out-of-order stamps (two sources) are placed where they belong.
      let i = series.t.length;
      while (i > 0 && series.t[i - 1] > seconds) i--;
      series.t.splice(i, 0, seconds);
      series.v.splice(i, 0, value);
      const oldest = series.t[series.t.length - 1] - this.keepSeconds;
      let cut = Math.max(0, series.t.length - this.maxPoints);
      while (cut < series.t.length && series.t[cut] < oldest) cut++;
      if (cut > 0) { series.t.splice(0, cut); series.v.splice(0, cut); }
      this.dirty = true;
    }

    joined() {
      const all = [...this.series.values()];
      if (all.length === 1) return [all[0].t.slice(), all[0].v.slice()];
      const stamps = new Set();
      for (const s of all) for (const t of s.t) stamps.add(t);
      const xs = Float64Array.from(stamps).sort();
      const columns = all.map((s) => {
        const column = new Array(xs.length).fill(null);
        let j = 0;
        for (let i = 0; i < xs.length && j < s.t.length; i++) {
          if (xs[i] === s.t[j]) { column[i] = s.v[j]; j++; }
        }
        return column;
      });
      return [Array.from(xs), ...columns];
    }

    rebuild() {
      if (this.plot) { this.plot.destroy(); this.plot = null; }
      this.zoomed = false;
      this.container.dataset.series = String(this.series.size);
      if (this.series.size === 0) { this.publish([[]]); return; }
      const palette = ["#2b6cb0", "#c05621", "#2f855a", "#9b2c2c", "#6b46c1", "#b7791f", "#2c7a7b"];
      const series = [{}];
      let n = 0;
      for (const s of this.series.values()) {
        series.push({label: s.label, stroke: palette[n++ % palette.length], width: 1.5,
                     spanGaps: true, points: {show: false}});
      }
      const chart = this;
      const options = {
        width: Math.max(this.container.clientWidth, 300),
        height: this.height,
        series,
        scales: {x: {time: true},
                 y: this.fromZero ? {range: (u, min, max) => [0, max > 0 ? max * 1.15 : 1]} : {}},
        axes: [{}, {label: this.yLabel, size: 60}],
        cursor: {drag: {x: true, y: false, setScale: true}},
        hooks: {setSelect: [(u) => { if (u.select.width > 0) chart.zoomed = true; }]},
      };
      const data = this.joined();
      this.plot = new uPlot(options, data, this.container);
      this.publish(data);
    }

    // Draws what arrived since the last call, unless paused; a zoomed chart keeps its range.
    redraw() {
      if (!this.plot || !this.dirty || this.paused) return;
      this.dirty = false;
      const data = this.joined();
      this.plot.setData(data, !this.zoomed);
      this.publish(data);
    }

    resetZoom() {
      this.zoomed = false;
      this.dirty = true;
      if (this.plot) { this.plot.setData(this.joined(), true); }
    }

    resize() {
      if (this.plot) this.plot.setSize({width: Math.max(this.container.clientWidth, 300), height: this.height});
    }

    // What is drawn, for anyone who checks the chart from outside (the browser tests).
    publish(data) {
      const xs = data[0];
      this.container.dataset.points = String(xs.length);
      this.container.dataset.last = xs.length ? String(xs[xs.length - 1]) : "";
    }
  }

  // ---------------------------------------------------------------- tabs

  function showTab(name) {
    for (const button of $$("#tabs button")) button.classList.toggle("active", button.dataset.tab === name);
    for (const panel of $$("main > section")) panel.hidden = panel.id !== name;
    for (const chart of [busChart, pdoChart, watchChart]) chart.resize();
    if (name === "pdos" && !layoutsLoaded) loadLayouts();
    if (name === "trace" && traceStale) { traceStale = false; renderTrace(); }
  }

  // ---------------------------------------------------------------- bus

  const busChart = new TimeChart($("#bus-chart"), {keepSeconds: 600, yLabel: "%", height: 220, fromZero: true});
  let busChartMode = "";     // "load" or "fps": the bridge may give no load
  let lastBusPoint = 0;
  const servicesSeen = new Set();

  function renderBus(bus) {
    if (!bus) return;
    $("#bus-bitrate").textContent = formatBitRate(bus.bitRate);
    $("#bus-load").textContent = bus.load === null || bus.load === undefined
      ? "not given" : formatNumber(bus.load * 100, 1) + " %";
    $("#bus-fps").textContent = formatNumber(bus.framesPerSecond, 0);
    $("#bus-frames").textContent = formatNumber(bus.frames, 0);
    $("#bus-overruns").textContent = formatNumber(bus.overruns, 0);
    $("#bus-errors").textContent = formatNumber(bus.busErrors, 0);
    $("#bus-overruns").classList.toggle("bad", bus.overruns > 0);
    $("#bus-errors").classList.toggle("bad", bus.busErrors > 0);

    const body = $("#bus-services tbody");
    const rates = bus.byService || {};
    const names = Object.keys(rates).sort();
    body.replaceChildren(...names.map((name) => element("tr", {"data-service": name},
      element("td", {text: name}), element("td", {class: "num", text: formatNumber(rates[name], 1)}))));
    let added = false;
    for (const name of names) if (!servicesSeen.has(name)) { servicesSeen.add(name); added = true; }
    if (added) updateServiceFilter();

    // One point a second is plenty for minutes of load.
    const now = Date.now() / 1000;
    if (now - lastBusPoint < 1) return;
    lastBusPoint = now;
    const mode = bus.load === null || bus.load === undefined ? "fps" : "load";
    if (mode !== busChartMode) {
      busChartMode = mode;
      busChart.clear();
      busChart.yLabel = mode === "load" ? "%" : "frames/s";
      $("#bus-chart-title").textContent = mode === "load"
        ? "Bus load (the bridge's figure)" : "Frames per second (the bridge gives no load)";
      busChart.add(mode, mode === "load" ? "load %" : "frames/s");
    }
    busChart.push(mode, now, mode === "load" ? bus.load * 100 : bus.framesPerSecond);
  }

  function renderBridge(bridge) {
    const body = $("#bridge-info tbody");
    if (!bridge || typeof bridge !== "object") { body.replaceChildren(); return; }
    body.replaceChildren(...Object.entries(bridge).map(([key, value]) => element("tr", {},
      element("th", {text: key}),
      element("td", {text: value !== null && typeof value === "object" ? JSON.stringify(value) : String(value)}))));
  }

  // ---------------------------------------------------------------- nodes

  const nodes = new Map();   // id -> {view, receivedAt}

  function identityText(identity) {
    if (!identity || typeof identity !== "object") return "";
    const parts = [];
    const field = (label, key) => {
      if (identity[key] !== undefined && identity[key] !== null) parts.push(label + " " + hex(identity[key], 8));
    };
    field("vendor", "vendorId");
    field("product", "productCode");
    field("rev", "revision");
    field("serial", "serial");
    return parts.join(", ");
  }

  function identityTitle(identity) {
    if (!identity || typeof identity !== "object") return "";
    const lines = [];
    if (identity.name) lines.push("name: " + identity.name);
    if (identity.deviceType !== undefined && identity.deviceType !== null)
      lines.push("device type: " + hex(identity.deviceType, 8));
    for (const item of identity.unread || []) {
      lines.push(Array.isArray(item) ? item[0] + " not read: " + item[1]
                                     : (item.field || item.name) + " not read: " + (item.reason || item.error));
    }
    return lines.join("\n");
  }

  function bootText(boot) {
    if (!boot || typeof boot !== "object") return {text: "", failed: false};
    if (!boot.letter) return {text: boot.result || "booted", failed: false};
    return {text: boot.letter + ": " + (boot.meaning || boot.result || ""), failed: true};
  }

  // The server's words start with the code ("0x2310 current, output side ...").
  function emergencyText(emcy) {
    if (!emcy) return "";
    return emcy.text || hex(emcy.errorCode, 4);
  }

  function ageText(view, receivedAt) {
    if (view.heartbeatAgeMs === null || view.heartbeatAgeMs === undefined) return "–";
    const age = view.heartbeatAgeMs + (performance.now() - receivedAt);
    return age < 10000 ? (age / 1000).toFixed(1) + " s" : Math.round(age / 1000) + " s";
  }

  function mergeNodes(list, full) {
    if (!Array.isArray(list)) return;
    const now = performance.now();
    if (full) {
      const ids = new Set(list.map((v) => v.node));
      for (const id of [...nodes.keys()]) if (!ids.has(id)) nodes.delete(id);
    }
    let changedSet = full;
    for (const view of list) {
      if (!nodes.has(view.node)) changedSet = true;
      nodes.set(view.node, {view, receivedAt: now});
    }
    renderNodes();
    if (changedSet) updateNodeSelects();
  }

  function renderNodes() {
    const body = $("#nodes-table tbody");
    const ids = [...nodes.keys()].sort((a, b) => a - b);
    $("#nodes-empty").hidden = ids.length > 0;
    const rows = new Map($$("tr", body).map((row) => [Number(row.dataset.node), row]));
    for (const [id, row] of rows) if (!nodes.has(id)) row.remove();
    let previous = null;
    for (const id of ids) {
      let row = rows.get(id);
      if (!row) {
        row = element("tr", {"data-node": id, title: "Show this node's emergencies"},
          element("td", {class: "id num"}), element("td", {class: "name"}),
          element("td", {class: "state"}), element("td", {class: "heartbeat"}),
          element("td", {class: "identity"}), element("td", {class: "boot"}),
          element("td", {class: "emcy"}), element("td", {class: "emcy-count num"}));
        row.addEventListener("click", () => showEmergencies(id));
      }
      if (previous ? previous.nextSibling !== row : body.firstChild !== row) {
        if (previous) previous.after(row); else body.prepend(row);
      }
      previous = row;
      fillNodeRow(row, nodes.get(id));
    }
  }

  function fillNodeRow(row, entry) {
    const view = entry.view;
    $(".id", row).textContent = view.node;
    $(".name", row).textContent = view.name || "";
    const state = $(".state", row);
    state.textContent = view.stateName || "";
    state.dataset.state = view.stateName || "";
    state.className = "state state-" + String(view.stateName || "unknown").toLowerCase().replace(/[^a-z]+/g, "-");
    const heartbeat = $(".heartbeat", row);
    const status = view.heartbeat || "none";
    heartbeat.dataset.heartbeat = status;
    heartbeat.className = "heartbeat hb-" + status;
    const word = status === "stale" ? " (stale)" : status === "lost" ? " (lost)" : status === "none" ? "none heard" : "";
    heartbeat.textContent = status === "none" ? word : ageText(view, entry.receivedAt) + word;
    heartbeat.title = view.heartbeatLimitMs ? "limit " + view.heartbeatLimitMs + " ms" : "";
    row.dataset.heartbeat = status;
    const identity = $(".identity", row);
    identity.textContent = identityText(view.identity);
    identity.title = identityTitle(view.identity);
    const boot = $(".boot", row);
    const bootView = bootText(view.boot);
    boot.textContent = bootView.text;
    boot.title = view.boot ? [view.boot.cause, view.boot.detail].filter(Boolean).join("\n") : "";
    boot.className = "boot" + (view.boot ? (bootView.failed ? " boot-failed" : " boot-ok") : "");
    if (view.boot && view.boot.letter) boot.dataset.letter = view.boot.letter; else delete boot.dataset.letter;
    const emcy = $(".emcy", row);
    emcy.textContent = emergencyText(view.lastEmergency);
    emcy.title = view.lastEmergency && view.lastEmergency.time ? String(view.lastEmergency.time) : "";
    $(".emcy-count", row).textContent = view.emergencyCount || 0;
  }

  // Heartbeat ages move on between batches; the status (ok, stale, lost) is the server's.
  function tickAges() {
    for (const row of $$("#nodes-table tbody tr")) {
      const entry = nodes.get(Number(row.dataset.node));
      if (!entry || (entry.view.heartbeat || "none") === "none") continue;
      const status = entry.view.heartbeat;
      const word = status === "stale" ? " (stale)" : status === "lost" ? " (lost)" : "";
      $(".heartbeat", row).textContent = ageText(entry.view, entry.receivedAt) + word;
    }
  }

  let emcyNode = 0;
  async function showEmergencies(id) {
    emcyNode = id;
    for (const row of $$("#nodes-table tbody tr")) row.classList.toggle("selected", Number(row.dataset.node) === id);
    $("#emcy-node").textContent = id;
    $("#emcy-history").hidden = false;
    try {
      const list = await api("GET", "/api/nodes/" + id + "/emergencies");
      if (emcyNode !== id) return;
      const body = $("#emcy-history tbody");
      body.replaceChildren(...(list || []).slice().reverse().map((e) => element("tr", {},
        element("td", {text: e.time ? formatClock(timeToSeconds(e.time)) : ""}),
        element("td", {text: hex(e.errorCode, 4)}),
        element("td", {text: hex(e.errorRegister, 2)}),
        element("td", {text: e.text || ""}))));
      $("#emcy-none").hidden = (list || []).length > 0;
    } catch (error) {
      reportFailure("Emergencies of node " + id)(error);
    }
  }

  function updateNodeSelects() {
    const ids = [...nodes.keys()].sort((a, b) => a - b);
    const label = (id) => id + (nodes.get(id).view.name ? " " + nodes.get(id).view.name : "");
    const fill = (select, leading) => {
      const kept = select.value;
      select.replaceChildren(...leading, ...ids.map((id) => element("option", {value: id, text: label(id)})));
      if ([...select.options].some((o) => o.value === kept)) select.value = kept;
    };
    fill($("#nmt-node"), [element("option", {value: 0, text: "all nodes"})]);
    for (const select of $$(".node-select")) fill(select, []);
    const od = $("#od-node");
    const before = od.value;
    fill(od, [element("option", {value: "", text: "choose…"})]);
    if (od.value !== before) loadObjects();
  }

  // ---------------------------------------------------------------- object dictionary

  // The server names each entry's type as the SDO calls take it ("u16", "str", "hex"...);
  // the editor follows it, and an entry of another type is read as the server decodes it.
  const shortTypes = new Set(["u8", "u16", "u32", "u64", "i8", "i16", "i32", "i64", "f32", "f64",
                              "bool", "str", "unicode", "hex"]);

  function sdoType(type) {
    return typeof type === "string" && shortTypes.has(type) ? type : "";
  }

  let objects = [];
  let objectsNode = 0;
  let selectedEntry = null;

  async function loadObjects() {
    const node = Number($("#od-node").value);
    objectsNode = node;
    selectedEntry = null;
    $("#od-editor").hidden = true;
    const tree = $("#od-tree");
    if (!node) { tree.replaceChildren(element("p", {class: "hint", text: "Choose a node."})); return; }
    tree.replaceChildren(element("p", {class: "hint", text: "Loading…"}));
    try {
      const list = await api("GET", "/api/nodes/" + node + "/objects");
      if (objectsNode !== node) return;
      objects = Array.isArray(list) ? list : [];
      renderObjects();
    } catch (error) {
      if (objectsNode !== node) return;
      objects = [];
      tree.replaceChildren(element("p", {class: "hint", text: error.status === 404
        ? "No EDS for node " + node + " (give one with --eds " + node + "=FILE)." : error.message}));
    }
  }

  function isLeafObject(object) {
    const subs = object.subs || [];
    const kind = String(object.objectType || "").toUpperCase();
    return subs.length === 1 && toNumber(subs[0].sub) === 0 && (kind === "VAR" || kind === "7" || kind === "");
  }

  function entryButton(object, sub, ...label) {
    const index = toNumber(object.index);
    const subIndex = toNumber(sub.sub);
    return element("button", {type: "button", class: "entry", "data-index": hex(index, 4),
      "data-sub": subIndex, onclick: () => selectEntry(object, sub)}, ...label);
  }

  function renderObjects() {
    const filter = $("#od-filter").value.trim().toLowerCase();
    const tree = $("#od-tree");
    const items = [];
    for (const object of objects) {
      const index = toNumber(object.index);
      const indexText = hex(index, 4).slice(2);
      const subs = object.subs || [];
      const matches = (text) => !filter || String(text).toLowerCase().includes(filter);
      const objectMatches = matches(object.name || "") || matches(indexText) || matches(hex(index, 4));
      const shownSubs = objectMatches ? subs : subs.filter((s) => matches(s.name || ""));
      if (!objectMatches && shownSubs.length === 0) continue;
      if (isLeafObject(object)) {
        items.push(element("div", {class: "object leaf", "data-index": hex(index, 4)},
          entryButton(object, subs[0], element("span", {class: "index", text: indexText}), " ", object.name || "")));
        continue;
      }
      const details = element("details", {class: "object", "data-index": hex(index, 4)},
        element("summary", {}, element("span", {class: "index", text: indexText}), " ", object.name || ""));
      if (filter) details.open = true;
      for (const sub of shownSubs) {
        const subText = hex(toNumber(sub.sub), 2).slice(2);
        details.append(element("div", {class: "sub"},
          entryButton(object, sub, element("span", {class: "index", text: subText}), " ", sub.name || "")));
      }
      items.push(details);
    }
    tree.replaceChildren(...(items.length ? items : [element("p", {class: "hint", text: "No object matches."})]));
  }

  function selectEntry(object, sub) {
    const index = toNumber(object.index);
    const subIndex = toNumber(sub.sub);
    const type = sdoType(sub.type);
    selectedEntry = {node: objectsNode, index, sub: subIndex, type, object, entry: sub};
    for (const b of $$("#od-tree button.entry"))
      b.classList.toggle("selected", b.dataset.index === hex(index, 4) && Number(b.dataset.sub) === subIndex);
    $("#od-editor").hidden = false;
    $("#od-title").textContent = (object.name || "") + (isLeafObject(object) ? "" : " / " + (sub.name || ""));
    $("#od-address").textContent = "node " + objectsNode + ", " + hex(index, 4) + ":" + hex(subIndex, 2).slice(2);
    $("#od-type").textContent = String(sub.type ?? "") + (type && type !== String(sub.type) ? " (" + type + ")" : "");
    $("#od-access").textContent = sub.access || "";
    $("#od-default").textContent = sub.default ?? "";
    $("#od-result").replaceChildren();
    const access = String(sub.access || "").toLowerCase();
    $("#od-write").disabled = access === "ro" || access === "const";
    $("#od-read").disabled = access === "wo";
    $("#od-input-box").replaceChildren(editorFor(type, sub.default));
  }

  // An editor that fits the entry's type; the server checks the value's range and form.
  function editorFor(type, initial) {
    const start = initial === undefined || initial === null ? "" : String(initial);
    if (type === "bool") {
      const select = element("select", {id: "od-value"},
        element("option", {value: "false", text: "false (0)"}), element("option", {value: "true", text: "true (1)"}));
      if (/^(1|true)$/i.test(start)) select.value = "true";
      return select;
    }
    if (type === "hex") {
      return element("textarea", {id: "od-value", rows: 3, cols: 40, placeholder: "bytes in hex: 01 02 A0"}, start);
    }
    if (/^[ui]\d+$/.test(type)) {
      return element("input", {id: "od-value", value: start, placeholder: "decimal or 0x hex",
                               pattern: "-?(0[xX][0-9a-fA-F]+|[0-9]+)", spellcheck: "false"});
    }
    if (type === "f32" || type === "f64") {
      return element("input", {id: "od-value", value: start, inputmode: "decimal", spellcheck: "false"});
    }
    return element("input", {id: "od-value", value: start, spellcheck: "false"});
  }

  function entryQuery(entry) {
    let query = "node=" + entry.node + "&index=" + hex(entry.index, 4) + "&sub=" + entry.sub;
    if (entry.type) query += "&type=" + entry.type;
    return query;
  }

  function showResult(target, result, error) {
    const box = $(target);
    if (error) {
      // An ApiError has the server's body; a request that never got an answer has none.
      const body = error.body || {};
      box.className = "result error";
      const parts = [element("span", {class: "error-text", text: body.error || error.message})];
      if (body.abortCode !== undefined && body.abortCode !== null) {
        parts.push(element("span", {class: "abort", text: ": abort " + hex(body.abortCode, 8) +
                                                          (body.abortText ? ": " + body.abortText : "")}));
      }
      box.replaceChildren(...parts);
      return;
    }
    box.className = "result ok";
    const parts = [];
    if (result && result.text !== undefined) parts.push(element("span", {class: "value", text: String(result.text)}));
    else if (result && result.value !== undefined) parts.push(element("span", {class: "value", text: String(result.value)}));
    if (result && result.hex) parts.push(element("span", {class: "hex", text: " [" + result.hex + "]"}));
    if (result && result.ok) parts.push(element("span", {class: "value", text: "written"}));
    box.replaceChildren(...parts);
  }

  async function readEntry() {
    const entry = selectedEntry;
    if (!entry) return;
    $("#od-result").className = "result pending";
    $("#od-result").textContent = "reading…";
    try {
      const result = await api("GET", "/api/sdo?" + entryQuery(entry));
      if (selectedEntry !== entry) return;
      showResult("#od-result", result);
      const input = $("#od-value");
      if (input && result && result.value !== undefined && entry.type !== "hex") {
        input.value = typeof result.value === "boolean" ? String(result.value) : String(result.value);
      } else if (input && result && result.hex && entry.type === "hex") {
        input.value = result.hex;
      }
    } catch (error) {
      if (selectedEntry === entry) showResult("#od-result", null, error);
    }
  }

  function editorValue(type) {
    const text = $("#od-value").value.trim();
    if (type === "bool") return text === "true";
    return text;
  }

  async function writeEntry() {
    const entry = selectedEntry;
    if (!entry) return;
    const body = {node: entry.node, index: hex(entry.index, 4), sub: entry.sub, value: editorValue(entry.type)};
    if (entry.type) body.type = entry.type;
    $("#od-result").className = "result pending";
    $("#od-result").textContent = "writing…";
    try {
      const result = await api("POST", "/api/sdo", body);
      if (selectedEntry === entry) showResult("#od-result", result || {ok: true});
    } catch (error) {
      if (selectedEntry === entry) showResult("#od-result", null, error);
    }
  }

  // ---------------------------------------------------------------- watches

  const watchChart = new TimeChart($("#watch-chart"), {keepSeconds: 600, height: 200});
  const watches = new Map();   // id -> {node, index, sub, name}

  async function watchEntry() {
    const entry = selectedEntry;
    if (!entry) return;
    const periodMs = Number($("#od-watch-period").value) || 500;
    const body = {node: entry.node, index: hex(entry.index, 4), sub: entry.sub, periodMs};
    if (entry.type) body.type = entry.type;
    try {
      const result = await api("POST", "/api/watch", body);
      const id = result.id;
      const name = entry.object.name + (isLeafObject(entry.object) ? "" : " / " + (entry.entry.name || ""));
      watches.set(id, {node: entry.node, index: entry.index, sub: entry.sub, name});
      const key = "watch-" + id;
      const checkbox = element("input", {type: "checkbox", class: "plot", checked: true,
        onchange: (event) => event.target.checked ? watchChart.add(key, "node " + entry.node + " " + name)
                                                  : watchChart.remove(key)});
      $("#watches tbody").append(element("tr", {"data-watch": id},
        element("td", {}, checkbox), element("td", {text: entry.node}),
        element("td", {text: hex(entry.index, 4) + ":" + hex(entry.sub, 2).slice(2)}),
        element("td", {text: name}), element("td", {class: "value"}),
        element("td", {}, element("button", {type: "button", class: "small stop", text: "stop",
                                              onclick: () => stopWatch(id)}))));
      watchChart.add(key, "node " + entry.node + " " + name);
    } catch (error) {
      reportFailure("Watch")(error);
    }
  }

  async function stopWatch(id) {
    try {
      await api("DELETE", "/api/watch/" + id);
    } catch (error) {
      if (error.status !== 404) { reportFailure("Stop watch")(error); return; }
    }
    watches.delete(id);
    watchChart.remove("watch-" + id);
    const row = $('#watches tr[data-watch="' + id + '"]');
    if (row) row.remove();
  }

  function takeWatchValues(list, received) {
    for (const item of list || []) {
      const row = $('#watches tr[data-watch="' + item.id + '"]');
      if (!row) continue;
      const cell = $(".value", row);
      if (item.error) {
        cell.textContent = item.error;
        cell.className = "value error";
        continue;
      }
      cell.textContent = item.text !== undefined && item.text !== null ? item.text : String(item.value);
      cell.className = "value";
      cell.dataset.value = String(item.value);
      watchChart.push("watch-" + item.id, item.time ? timeToSeconds(item.time) : received, numeric(item.value));
    }
  }

  // ---------------------------------------------------------------- PDOs

  const pdoChart = new TimeChart($("#pdo-chart"), {keepSeconds: 300, height: 280});
  const pdoRows = new Map();   // key -> row
  let layoutsLoaded = false;

  // A value that is text (a string entry) has no number and is shown, not plotted.
  function numeric(value) {
    if (typeof value === "boolean") return Number(value);
    return typeof value === "number" ? value : NaN;
  }

  function pdoKey(item) { return item.node + "/" + item.pdo + "/" + item.name; }

  function takePdoValues(list) {
    if (!list || list.length === 0) return;
    const latest = new Map();
    for (const item of list) {
      const key = pdoKey(item);
      latest.set(key, item);
      if (pdoChart.has(key)) pdoChart.push(key, timeToSeconds(item.time), numeric(item.value));
    }
    const body = $("#pdo-values tbody");
    for (const [key, item] of latest) {
      let row = pdoRows.get(key);
      if (!row) {
        const label = "node " + item.node + " " + item.pdo + " " + item.name;
        row = element("tr", {"data-key": key, "data-node": item.node, "data-pdo": item.pdo, "data-name": item.name,
                             "data-index": item.index === undefined ? null : hex(toNumber(item.index), 4),
                             "data-sub": item.sub ?? item.subindex},
          element("td", {}, element("input", {type: "checkbox", class: "plot",
            onchange: (event) => event.target.checked ? pdoChart.add(key, label) : pdoChart.remove(key)})),
          element("td", {class: "num", text: item.node}), element("td", {text: item.pdo}),
          element("td", {class: "name", text: item.name}), element("td", {class: "value num"}),
          element("td", {class: "text"}));
        pdoRows.set(key, row);
        const rows = [...pdoRows.entries()].sort((a, b) => compareKeys(a[1], b[1]));
        body.replaceChildren(...rows.map((entry) => entry[1]));
        $("#pdo-empty").hidden = true;
      }
      $(".value", row).textContent = formatNumber(numeric(item.value), 6);
      $(".text", row).textContent = item.text || "";
    }
  }

  function compareKeys(a, b) {
    return Number(a.dataset.node) - Number(b.dataset.node) ||
           a.dataset.pdo.localeCompare(b.dataset.pdo, "en", {numeric: true}) ||
           a.dataset.name.localeCompare(b.dataset.name);
  }

  async function loadLayouts() {
    layoutsLoaded = true;
    try {
      const list = await api("GET", "/api/pdos");
      $("#pdo-layouts tbody").replaceChildren(...(list || []).map((layout) => element("tr",
        {"data-node": layout.node, "data-pdo": layout.pdo},
        element("td", {class: "num", text: layout.node}), element("td", {text: layout.pdo}),
        element("td", {text: hex(layout.cobId, 3)}),
        element("td", {text: (layout.entries || []).map((e) =>
          (e.name || hex(toNumber(e.index), 4) + ":" + hex(toNumber(e.sub), 2).slice(2)) + " (" + e.bits + " bit)").join(", ")}))));
    } catch (error) {
      reportFailure("PDO mappings")(error);
    }
  }

  function setPdoPaused(paused) {
    pdoChart.paused = paused;
    $("#pdo-pause").textContent = paused ? "Resume" : "Pause";
    $("#pdo-pause").classList.toggle("active", paused);
    if (!paused) pdoChart.dirty = true;
  }

  // ---------------------------------------------------------------- trace

  const traceKeep = 5000;      // lines kept for filtering and search
  const traceShow = 1000;      // rows in the table at most
  let traceLines = [];
  let tracePaused = false;
  let traceDropped = 0;
  let traceFilter = () => true;
  let traceStale = false;     // lines came while the tab was hidden

  // NaN for a bus error the bridge reported: it has no identifier.
  function traceId(line) {
    if (typeof line.id === "number") return line.id;
    if (typeof line.id !== "string") return NaN;
    return parseInt(line.id.replace(/^0x/i, ""), 16);
  }

  // Identifiers in hex as candump writes them: "181", "0x181", "180-1FF", "181,182".
  function parseIdFilter(text) {
    const ranges = [];
    for (const part of text.split(/[,\s]+/).filter(Boolean)) {
      const [from, to] = part.split("-").map((p) => parseInt(p.replace(/^0x/i, ""), 16));
      if (isNaN(from) || (to !== undefined && isNaN(to))) return null;
      ranges.push([from, to === undefined ? from : to]);
    }
    return ranges;
  }

  function buildTraceFilter() {
    const idBox = $("#trace-id");
    const ranges = parseIdFilter(idBox.value.trim());
    idBox.classList.toggle("invalid", ranges === null);
    const node = $("#trace-node").value.trim();
    const service = $("#trace-service").value;
    const search = $("#trace-search").value.trim().toLowerCase();
    traceFilter = (line) => {
      if (ranges && ranges.length) {
        const id = traceId(line);
        if (!ranges.some(([a, b]) => id >= a && id <= b)) return false;
      }
      if (node && String(line.node ?? "") !== node) return false;
      if (service && line.service !== service) return false;
      if (search && !String(line.text || "").toLowerCase().includes(search)) return false;
      return true;
    };
    const params = new URLSearchParams();
    // The server's log filters by one identifier, a node and a service; a range or a
    // search is this table's alone.
    if (ranges && ranges.length === 1 && ranges[0][0] === ranges[0][1]) params.set("id", ranges[0][0].toString(16));
    if (node) params.set("node", node);
    if (service && service !== "error") params.set("service", service);
    const query = params.toString();
    $("#trace-download").href = "/api/trace.log" + (query ? "?" + query : "");
    renderTrace();
  }

  function traceRow(line) {
    const id = traceId(line);
    return element("tr", {"data-seq": line.seq, "data-service": line.service, "data-node": line.node ?? ""},
      element("td", {class: "time", text: formatClock(timeToSeconds(line.time))}),
      element("td", {class: "cob", text: isNaN(id) ? "" : id.toString(16).toUpperCase().padStart(3, "0")}),
      element("td", {class: "num", text: line.node ?? ""}),
      element("td", {class: "service", text: line.service || ""}),
      element("td", {class: "data", text: line.data || ""}),
      element("td", {class: "text", text: line.text || ""}));
  }

  function renderTrace() {
    const shown = [];
    for (let i = traceLines.length - 1; i >= 0 && shown.length < traceShow; i--) {
      if (traceFilter(traceLines[i])) shown.push(traceRow(traceLines[i]));
    }
    $("#trace-table tbody").replaceChildren(...shown);
    $("#trace-count").textContent = shown.length;
  }

  function takeTrace(list, dropped) {
    if (dropped) {
      traceDropped += dropped;
      $("#trace-dropped").textContent = traceDropped;
      $("#trace-dropped-box").hidden = false;
    }
    if (!list || list.length === 0) return;
    let newService = false;
    for (const line of list) {
      if (line.service && !servicesSeen.has(line.service)) { servicesSeen.add(line.service); newService = true; }
    }
    if (newService) updateServiceFilter();
    if (tracePaused) return;   // paused: what comes meanwhile is in the server's log
    traceLines.push(...list);
    if (traceLines.length > traceKeep) traceLines = traceLines.slice(traceLines.length - traceKeep);
    // A full bus brings thousands of lines a second: rows are made only while they show.
    if ($("#trace").hidden) { traceStale = true; return; }
    const body = $("#trace-table tbody");
    const fresh = list.filter(traceFilter).slice(-traceShow).reverse().map(traceRow);
    body.prepend(...fresh);
    while (body.childElementCount > traceShow) body.lastElementChild.remove();
    $("#trace-count").textContent = body.childElementCount;
  }

  function updateServiceFilter() {
    const select = $("#trace-service");
    const kept = select.value;
    select.replaceChildren(element("option", {value: "", text: "any"}),
      ...[...servicesSeen].sort().map((name) => element("option", {value: name, text: name})));
    select.value = kept;
  }

  function setTracePaused(paused) {
    tracePaused = paused;
    $("#trace-pause").textContent = paused ? "Resume" : "Pause";
    $("#trace-pause").classList.toggle("active", paused);
  }

  // ---------------------------------------------------------------- actions and jobs

  const jobs = new Map();   // id -> element

  function jobElement(id, kind) {
    let box = jobs.get(id);
    if (!box) {
      box = element("div", {class: "job", "data-job": id},
        element("span", {class: "kind", text: kind || "job"}),
        element("progress", {max: 1, value: 0}),
        element("span", {class: "status", text: "running"}),
        element("div", {class: "job-result"}));
      jobs.set(id, box);
      $("#jobs-empty").hidden = true;
      $("#jobs").prepend(box);
    }
    return box;
  }

  function describeResult(result) {
    if (result === null || result === undefined) return null;
    if (typeof result !== "object") return element("span", {text: String(result)});
    // A boot or LSS report lists nodes; anything else shows as its fields.
    const rows = Array.isArray(result) ? result : result.slaves || result.nodes || result.assigned;
    if (Array.isArray(rows)) {
      const lines = rows.map((item) => element("li", {"data-node": item.node ?? item.nodeId ?? ""},
        typeof item === "object"
          ? Object.entries(item).filter(([, v]) => v !== null && v !== "" && typeof v !== "object")
              .map(([k, v]) => k + " " + v).join(", ")
          : String(item)));
      const summary = Object.entries(result).filter(([, v]) => typeof v !== "object")
        .map(([k, v]) => k + " " + v).join(", ");
      return element("div", {}, summary ? element("div", {text: summary}) : null,
                     lines.length ? element("ul", {}, ...lines) : element("div", {text: "no node"}));
    }
    return element("div", {text: Object.entries(result).map(([k, v]) =>
      k + " " + (v !== null && typeof v === "object" ? JSON.stringify(v) : v)).join(", ")});
  }

  function takeJobs(list) {
    for (const job of list || []) {
      const box = jobElement(job.id, job.kind);
      if (job.kind) $(".kind", box).textContent = job.kind;
      const progress = Number(job.progress);
      if (isFinite(progress)) $("progress", box).value = progress > 1 ? progress / 100 : progress;
      box.dataset.done = job.done ? "true" : "false";
      const status = $(".status", box);
      if (job.error) {
        status.textContent = "failed: " + job.error;
        box.className = "job failed";
      } else if (job.done) {
        status.textContent = "done";
        box.className = "job done";
        $("progress", box).value = 1;
      } else {
        status.textContent = isFinite(progress) ? Math.round((progress > 1 ? progress : progress * 100)) + " %" : "running";
      }
      if (job.result !== undefined && job.result !== null) {
        $(".job-result", box).replaceChildren(describeResult(job.result) || "");
      }
    }
  }

  function startedJob(kind) {
    return (result) => {
      const id = result && (result.id ?? result.job);
      if (id !== undefined && id !== null) jobElement(id, kind);
      else showMessage(kind + ": done", "info");
      return result;
    };
  }

  function nmt(command) {
    const node = Number($("#nmt-node").value);
    api("POST", "/api/nmt", {node, command})
      .then(() => showMessage("NMT " + command + " sent to " + (node ? "node " + node : "all nodes"), "info"))
      .catch(reportFailure("NMT " + command));
  }

  function fileEntry() {
    const node = Number($("#file-node").value);
    const index = $("#file-index").value.trim();
    const sub = $("#file-sub").value.trim();
    if (!node || !isFinite(toNumber(index)) || !isFinite(toNumber(sub))) {
      showMessage("SDO file: give a node, an index and a sub-index", "error");
      return null;
    }
    return "node=" + node + "&index=" + encodeURIComponent(index) + "&sub=" + encodeURIComponent(sub);
  }

  async function uploadFile() {
    const query = fileEntry();
    const file = $("#file-input").files[0];
    if (!query) return;
    if (!file) { showMessage("SDO file: choose a file to send", "error"); return; }
    try {
      await api("POST", "/api/sdo/file?" + query, file).then(startedJob("SDO download of " + file.name));
    } catch (error) {
      reportFailure("SDO file download")(error);
    }
  }

  async function downloadFile() {
    const query = fileEntry();
    if (!query) return;
    try {
      const response = await fetch("/api/sdo/file?" + query);
      if (!response.ok) {
        let body = null;
        try { body = await response.json(); } catch (e) { body = null; }
        throw new ApiError(response.status, body);
      }
      const blob = await response.blob();
      const link = element("a", {href: URL.createObjectURL(blob),
        download: "node" + $("#file-node").value + "-" + $("#file-index").value.replace(/^0x/i, "") +
                  "-" + $("#file-sub").value + ".bin"});
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(link.href), 60000);
      showMessage("SDO upload: " + blob.size + " bytes", "info");
    } catch (error) {
      reportFailure("SDO file upload")(error);
    }
  }

  async function applyDcf() {
    const node = Number($("#dcf-node").value);
    const file = $("#dcf-file").files[0];
    if (!node || !file) { showMessage("DCF: choose a node and a file", "error"); return; }
    try {
      const text = await file.text();
      await api("POST", "/api/dcf?node=" + node, text, "text/plain; charset=utf-8")
        .then(startedJob("DCF " + file.name + " to node " + node));
    } catch (error) {
      reportFailure("DCF")(error);
    }
  }

  // ---------------------------------------------------------------- state and stream

  // Counts the stream's batches with nodes: a state asked for before one of them arrived
  // is older than what the grid shows, and its nodes are left out.
  let nodeBatches = 0;

  function takeState(state, fresh) {
    if (!state) return;
    renderBridge(state.bridge);
    renderBus(state.bus);
    if (fresh) mergeNodes(state.nodes, true);
    $("#network-name").textContent = state.network ? "· " + state.network : "";
  }

  async function loadState() {
    const before = nodeBatches;
    try {
      const state = await api("GET", "/api/state");
      takeState(state, nodeBatches === before);
    } catch (error) {
      reportFailure("State")(error);
    }
  }

  function takeBatch(batch) {
    const seconds = Date.now() / 1000;
    if (batch.bus) renderBus(batch.bus);
    if (batch.nodes) { nodeBatches++; mergeNodes(batch.nodes, false); }
    takeTrace(batch.trace, batch.traceDropped);
    takePdoValues(batch.pdo);
    takeWatchValues(batch.watch, seconds);
    takeJobs(batch.jobs);
    document.body.dataset.seq = batch.seq ?? "";
  }

  function connect() {
    const connection = $("#connection");
    const stream = new EventSource("/api/stream");
    stream.addEventListener("open", () => {
      connection.textContent = "live";
      connection.dataset.connected = "true";
      loadState();
    });
    stream.addEventListener("error", () => {
      connection.textContent = stream.readyState === EventSource.CLOSED ? "disconnected" : "reconnecting…";
      connection.dataset.connected = "false";
      if (stream.readyState === EventSource.CLOSED) setTimeout(connect, 2000);
    });
    stream.addEventListener("batch", (event) => {
      let batch;
      try { batch = JSON.parse(event.data); } catch (e) { return; }
      takeBatch(batch);
    });
  }

  // ---------------------------------------------------------------- wiring

  for (const button of $$("#tabs button")) button.addEventListener("click", () => showTab(button.dataset.tab));
  $("#emcy-close").addEventListener("click", () => {
    $("#emcy-history").hidden = true;
    emcyNode = 0;
    for (const row of $$("#nodes-table tbody tr")) row.classList.remove("selected");
  });
  $("#od-node").addEventListener("change", loadObjects);
  $("#od-filter").addEventListener("input", renderObjects);
  $("#od-read").addEventListener("click", readEntry);
  $("#od-write").addEventListener("click", writeEntry);
  $("#od-watch").addEventListener("click", watchEntry);
  $("#pdo-pause").addEventListener("click", () => setPdoPaused(!pdoChart.paused));
  $("#pdo-reset").addEventListener("click", () => { setPdoPaused(false); pdoChart.resetZoom(); });
  $("#pdo-clear").addEventListener("click", () => {
    pdoChart.clear();
    for (const box of $$("#pdo-values input.plot")) box.checked = false;
  });
  $("#pdo-layouts-reload").addEventListener("click", loadLayouts);
  for (const id of ["#trace-id", "#trace-node", "#trace-search"]) $(id).addEventListener("input", buildTraceFilter);
  $("#trace-service").addEventListener("change", buildTraceFilter);
  $("#trace-pause").addEventListener("click", () => setTracePaused(!tracePaused));
  $("#trace-clear").addEventListener("click", () => { traceLines = []; renderTrace(); });
  for (const button of $$("[data-nmt]")) button.addEventListener("click", () => nmt(button.dataset.nmt));
  $("#sync-start").addEventListener("click", () => {
    const periodMs = Number($("#sync-period").value);
    api("POST", "/api/sync", {action: "start", periodMs})
      .then(() => showMessage("SYNC every " + periodMs + " ms", "info")).catch(reportFailure("SYNC start"));
  });
  $("#sync-stop").addEventListener("click", () => {
    api("POST", "/api/sync", {action: "stop"}).then(() => showMessage("SYNC stopped", "info"))
      .catch(reportFailure("SYNC stop"));
  });
  $("#file-upload").addEventListener("click", uploadFile);
  $("#file-download").addEventListener("click", downloadFile);
  $("#dcf-apply").addEventListener("click", applyDcf);
  $("#lss-assign").addEventListener("click", () =>
    api("POST", "/api/lss/assign-all", {}).then(startedJob("LSS assign-all")).catch(reportFailure("LSS assign-all")));
  $("#boot-run").addEventListener("click", () =>
    api("POST", "/api/boot", {}).then(startedJob("Boot")).catch(reportFailure("Boot")));

  // Charts draw a few times a second at most, however fast values come.
  setInterval(() => { busChart.redraw(); pdoChart.redraw(); watchChart.redraw(); }, 200);
  setInterval(tickAges, 250);
  // The stream sends the nodes that changed; a full state now and then keeps the grid
  // right across a lost batch or a reconnect.
  setInterval(loadState, 5000);

  if (!token) showMessage("The URL carries no ?token=: the page can look but every action will be refused.", "error");
  showTab("nodes");
  connect();
})();
