// The operator console: one WebSocket to the stack that served this page. Its first view is the shop, a card
// for each PC of the account; opening a card shows that PC in detail and every command goes to it alone.
// Text from a PC is only ever put into the page as text (textContent), never as markup; the message preview
// is a sandboxed frame.
"use strict";

const $ = (id) => document.getElementById(id);
const HISTORY = 30; // usage reports come every 4 s: two minutes
const LOG_LINES = 300;

let socket = null;
let credentials = null;
let frameChain = Promise.resolve();
const shownTimes = [];
const series = { cpu: [], ram: [], sent: [], recv: [] };
let tasks = [];
let sortKey = "program_name";
let sortUp = true;
let lastState = {};
let view = null; // null: the shop; else the pchash of the PC open in detail
let shop = [];
const cards = new Map(); // pchash -> the card's element

function send(value) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(value));
}

function nextPaint() {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

function visible() {
  return document.visibilityState === "visible";
}

// Connection and login.

function connect() {
  socket = new WebSocket(`wss://${location.host}/console`);
  socket.binaryType = "blob";
  socket.onopen = () => send({ type: "login", username: credentials.username, password: credentials.password });
  socket.onmessage = (event) => {
    if (event.data instanceof Blob) frame(event.data);
    else received(JSON.parse(event.data));
  };
  socket.onclose = () => {
    setConnected(false, "console offline");
    if (credentials) setTimeout(connect, 2000);
  };
}

$("login-form").addEventListener("submit", (event) => {
  event.preventDefault();
  credentials = { username: $("login-user").value, password: $("login-password").value };
  $("login-error").textContent = "";
  connect();
});

function received(message) {
  switch (message.type) {
    case "denied":
      credentials = null;
      $("login-error").textContent = "That user name and password are not the demo account's.";
      break;
    case "hello":
      $("login").close();
      $("state-relay").textContent = message.relay;
      fillMacros(message.macros);
      send({ type: "visible", visible: visible() });
      if (view) send({ type: "open", pchash: view }); // a console that came back keeps its PC open
      showView();
      break;
    case "shop": showShop(message); break;
    case "state": if (message.pchash === view) showState(message); break;
    case "usage": if (message.pchash === view) usage(message); break;
    case "history":
      if (message.pchash !== view) break;
      for (const list of Object.values(series)) list.length = 0;
      message.reports.forEach(record);
      drawCharts();
      break;
    case "tasks": if (message.pchash === view) { tasks = message.tasks; showTasks(); } break;
    case "log": if (message.pchash === view) message.entries.forEach(logEntry); break;
    case "intercepted": banner(message); break;
    case "error": logEntry({ time: Date.now() / 1000, dir: "note", action: "console", text: message.text }); break;
  }
}

document.addEventListener("visibilitychange", () => send({ type: "visible", visible: visible() }));

// Screens: one frame of each PC at a time; the stack holds back (and drops) what arrives meanwhile. A frame
// is the length of the PC's hash in one byte, the hash, then the JPEG.

function frame(blob) {
  frameChain = frameChain.then(async () => {
    let pchash = null;
    try {
      const length = new Uint8Array(await blob.slice(0, 1).arrayBuffer())[0];
      pchash = new TextDecoder().decode(await blob.slice(1, 1 + length).arrayBuffer());
      const jpeg = blob.slice(1 + length);
      const image = await createImageBitmap(jpeg);
      if (pchash === view) drawScreen(image, jpeg.size);
      else if (view === null && cards.has(pchash)) drawThumbnail(cards.get(pchash), image);
      image.close();
    } catch (error) {
      // A frame that does not decode is skipped; the next one comes.
    }
    await nextPaint();
    if (pchash !== null) send({ type: "frameshown", pchash });
  });
}

function drawScreen(image, size) {
  const canvas = $("screen");
  if (canvas.width !== image.width || canvas.height !== image.height) {
    canvas.width = image.width;
    canvas.height = image.height;
  }
  canvas.getContext("2d").drawImage(image, 0, 0);
  $("screen-wait").hidden = true;
  $("frame-dims").textContent = `${image.width} × ${image.height}`;
  $("frame-size").textContent = `${(size / 1024).toFixed(1)} KB`;
  const now = performance.now();
  shownTimes.push(now);
  while (shownTimes.length && shownTimes[0] < now - 3000) shownTimes.shift();
  showRate();
}

function drawThumbnail(card, image) {
  const canvas = card.querySelector("canvas");
  if (canvas.width !== image.width || canvas.height !== image.height) {
    canvas.width = image.width;
    canvas.height = image.height;
  }
  canvas.getContext("2d").drawImage(image, 0, 0);
  card.querySelector(".wait").hidden = true;
  card.dataset.frames = Number(card.dataset.frames || 0) + 1;
}

// The shop: a card per PC, by name; an offline PC greys out where it stands.

function showView() {
  $("shop").hidden = view !== null;
  $("main").hidden = view === null;
  $("shop-state").hidden = view !== null;
  $("pc-state").hidden = view === null;
}

function element(tag, className, text) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text) made.textContent = text;
  return made;
}

function card(pchash) {
  let item = cards.get(pchash);
  if (item) return item;
  item = element("li", "pc");
  item.dataset.pchash = pchash;
  const open = element("button", "open");
  open.type = "button";
  const thumb = element("div", "thumb");
  const canvas = element("canvas");
  canvas.width = 320;
  canvas.height = 200;
  thumb.append(canvas, element("p", "wait", "No picture yet"));
  const head = element("div", "head");
  head.append(element("b", "name"), element("span", "pill"));
  open.append(thumb, head, element("p", "figures-line"), element("p", "program"), element("p", "took"));
  open.addEventListener("click", () => openPc(pchash));
  item.append(open);
  cards.set(pchash, item);
  return item;
}

function percent(value) {
  return typeof value === "number" ? `${value.toFixed(0)} %` : "-";
}

const TOOK = {
  sending: "Message: sending…", sent: "Message: sent to its connection", "on screen": "Message: on its screen",
  failed: "Message: not sent (the connection ended)", offline: "Message: not sent (offline)",
};

function showCard(item, pc) {
  item.classList.toggle("offline", !pc.connected);
  item.querySelector(".name").textContent = pc.pcname || pc.pchash;
  item.querySelector("button.open").setAttribute("aria-label", `Open ${pc.pcname || pc.pchash}`);
  const pill = item.querySelector(".pill");
  pill.className = "pill " + (pc.connected ? "on" : "off");
  pill.textContent = pc.connected ? "connected" : "offline";
  const heartbeat = pc.heartbeat ? `heartbeat ${ago(pc.heartbeat)}` : (pc.opened ? "no heartbeat yet" : "never connected");
  item.querySelector(".figures-line").textContent =
    `CPU ${percent(pc.usage && pc.usage.cpu_usage)} · Memory ${percent(pc.usage && pc.usage.ram_usage)} · ${heartbeat}`;
  const fg = pc.foreground;
  item.querySelector(".program").textContent = fg ? `${fg.program_name}: ${fg.active || ""}` : "No foreground program known";
  const took = item.querySelector(".took");
  took.textContent = pc.message ? TOOK[pc.message.state] || pc.message.state : "";
  took.dataset.state = pc.message ? pc.message.state : "";
  item.dataset.heartbeat = pc.heartbeat || "";
}

function showShop(message) {
  shop = message.pcs;
  const list = $("cards");
  const known = new Set();
  for (const pc of shop) {
    const item = card(pc.pchash);
    known.add(pc.pchash);
    showCard(item, pc);
    list.append(item); // in name order; an element already there only moves
  }
  for (const [pchash, item] of cards) {
    if (!known.has(pchash)) { item.remove(); cards.delete(pchash); }
  }
  const connected = shop.filter((pc) => pc.connected).length;
  $("shop-count").textContent = `${shop.length} PCs, ${connected} connected`;
  $("shop-relay").textContent = message.relay || "-";
  if (view) {
    const pc = shop.find((p) => p.pchash === view);
    if (pc) nameDetail(pc.pcname || pc.pchash);
  }
}

function nameDetail(name) {
  $("detail-name").textContent = name;
  $("detail-target").textContent = name;
  $("commands-target").textContent = name;
}

function openPc(pchash) {
  view = pchash;
  tasks = [];
  showTasks();
  for (const list of Object.values(series)) list.length = 0;
  drawCharts();
  $("log").replaceChildren();
  shownTimes.length = 0;
  const screen = $("screen");
  screen.getContext("2d").clearRect(0, 0, screen.width, screen.height);
  $("screen-wait").hidden = false;
  const pc = shop.find((p) => p.pchash === pchash);
  nameDetail(pc ? pc.pcname || pchash : pchash);
  send({ type: "open", pchash });
  showView();
  window.scrollTo(0, 0);
}

$("back").addEventListener("click", () => {
  view = null;
  send({ type: "open", pchash: null });
  showView();
});

$("all-form").addEventListener("submit", (event) => {
  event.preventDefault();
  send({ type: "broadcast", fields: {
    title: $("all-title").value, message: $("all-body").value, fullscreen: $("all-fullscreen").checked,
  } });
});

function showRate() {
  const now = performance.now();
  while (shownTimes.length && shownTimes[0] < now - 3000) shownTimes.shift();
  let rate = 0;
  if (shownTimes.length > 1) rate = (shownTimes.length - 1) / ((now - shownTimes[0]) / 1000);
  $("fps").textContent = rate.toFixed(1);
}

// State.

function setConnected(on, text) {
  const pill = $("state-connected");
  pill.textContent = text;
  pill.className = "pill " + (on ? "on" : "off");
}

function ago(seconds) {
  if (!seconds) return "-";
  const s = Math.max(0, Math.round(Date.now() / 1000 - seconds));
  return s < 60 ? `${s} s ago` : `${Math.floor(s / 60)} min ago`;
}

function showState(state) {
  lastState = state;
  setConnected(state.connected, state.connected ? "connected" : (state.opened ? "disconnected" : "not connected"));
  $("state-pc").textContent = state.pcname ? `${state.pcname}${state.version ? " · " + state.version : ""}` : "-";
  $("state-relay").textContent = state.relay || "-";
  $("state-heartbeat").textContent = ago(state.heartbeat);
  if (state.incoming_fps !== undefined) $("incoming").textContent = state.incoming_fps;
  if (state.dropped !== undefined) $("dropped").textContent = state.dropped;
  showRate();
}

// Load charts, drawn by hand on canvases.

function record(message) {
  const u = message.usage;
  const push = (list, value) => { list.push(Number(value) || 0); if (list.length > HISTORY) list.shift(); };
  push(series.cpu, u.cpu_usage);
  push(series.ram, u.ram_usage);
  push(series.sent, u.bytes_sent);
  push(series.recv, u.bytes_recv);
  $("cpu-now").textContent = `${(Number(u.cpu_usage) || 0).toFixed(0)} %`;
  $("ram-now").textContent = `${(Number(u.ram_usage) || 0).toFixed(0)} %`;
  const sent = document.createElement("span");
  const recv = document.createElement("span");
  sent.className = "sent";
  recv.className = "recv";
  sent.textContent = `↑ ${rate(u.bytes_sent)}`;
  recv.textContent = `↓ ${rate(u.bytes_recv)}`;
  $("net-now").replaceChildren(sent, " ", recv);
}

function usage(message) {
  record(message);
  drawCharts();
  // The stack answers the PC's report once the page has shown it, after the frame being drawn now: that
  // answer's delay is what the service's adaptive rate reads.
  const { seq, pchash } = message;
  frameChain = frameChain.then(nextPaint).then(() => send({ type: "usageshown", pchash, seq }));
}

function rate(bytes) {
  const b = Number(bytes) || 0;
  const figure = (v) => v.toFixed(v < 10 ? 1 : 0);
  if (b >= 1048576) return `${figure(b / 1048576)} MB/s`;
  if (b >= 1024) return `${figure(b / 1024)} KB/s`;
  return `${b.toFixed(0)} B/s`;
}

function drawChart(canvas, lines, top, label) {
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth || 200;
  const height = canvas.clientHeight || 90;
  if (canvas.width !== Math.round(width * ratio)) canvas.width = Math.round(width * ratio);
  if (canvas.height !== Math.round(height * ratio)) canvas.height = Math.round(height * ratio);
  const g = canvas.getContext("2d");
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, width, height);
  g.strokeStyle = "#e3e7ed";
  g.lineWidth = 1;
  for (let i = 1; i < 4; i++) {
    const y = Math.round((height * i) / 4) + 0.5;
    g.beginPath(); g.moveTo(0, y); g.lineTo(width, y); g.stroke();
  }
  g.fillStyle = "#5b6577";
  g.font = "10px system-ui, sans-serif";
  g.fillText(label, 3, 11);
  for (const [values, colour] of lines) {
    if (!values.length) continue;
    g.strokeStyle = colour;
    g.lineWidth = 2;
    g.beginPath();
    values.forEach((v, i) => {
      const x = (width * (i + HISTORY - values.length)) / (HISTORY - 1);
      const y = height - 2 - ((height - 4) * Math.min(v, top)) / top;
      if (i === 0) g.moveTo(x, y); else g.lineTo(x, y);
    });
    g.stroke();
  }
}

function drawCharts() {
  drawChart($("chart-cpu"), [[series.cpu, "#1f6feb"]], 100, "100 %");
  drawChart($("chart-ram"), [[series.ram, "#8250df"]], 100, "100 %");
  const top = Math.max(1024, ...series.sent, ...series.recv) * 1.1;
  drawChart($("chart-net"), [[series.recv, "#bf8700"], [series.sent, "#1a7f37"]], top, rate(top));
}

window.addEventListener("resize", drawCharts);

// Task list.

function showTasks() {
  const body = $("tasks").tBodies[0];
  const sorted = [...tasks].sort((a, b) => {
    const x = a[sortKey], y = b[sortKey];
    const order = typeof x === "number" && typeof y === "number" ? x - y
      : String(x ?? "").localeCompare(String(y ?? ""), undefined, { sensitivity: "base" });
    return sortUp ? order : -order;
  });
  const focusedPid = document.activeElement && document.activeElement.dataset.pid;
  body.replaceChildren(...sorted.map((task) => {
    const row = document.createElement("tr");
    const cells = [task.program_name, task.pid, fixed(task.cpu_usage), fixed(task.mem_usage), task.active ?? ""];
    for (const value of cells) {
      const cell = document.createElement("td");
      cell.textContent = String(value);
      row.append(cell);
    }
    const end = document.createElement("button");
    end.type = "button";
    end.textContent = "End";
    end.dataset.pid = task.pid;
    end.setAttribute("aria-label", `End ${task.program_name} (${task.pid})`);
    end.addEventListener("click", () => {
      send({ type: "kill", pchash: view, pid: task.pid });
      end.disabled = true;
      end.textContent = "Ending…";
    });
    const cell = document.createElement("td");
    cell.append(end);
    row.append(cell);
    return row;
  }));
  $("task-count").textContent = `(${tasks.length})`;
  if (focusedPid) {
    const again = body.querySelector(`button[data-pid="${CSS.escape(focusedPid)}"]`);
    if (again) again.focus();
  }
}

function fixed(value) {
  return typeof value === "number" ? value.toFixed(1) : String(value ?? "");
}

document.querySelectorAll("#tasks th button").forEach((button) => {
  button.addEventListener("click", () => {
    const key = button.dataset.key;
    sortUp = key === sortKey ? !sortUp : true;
    sortKey = key;
    document.querySelectorAll("#tasks th").forEach((th) => th.removeAttribute("aria-sort"));
    button.parentElement.setAttribute("aria-sort", sortUp ? "ascending" : "descending");
    showTasks();
  });
});

// Commands.

function command(name, fields) {
  send({ type: "command", pchash: view, command: name, fields: fields || {} });
}

function preview() {
  $("message-preview").srcdoc = $("message-body").value;
}
$("message-body").addEventListener("input", preview);
preview();

$("message-form").addEventListener("submit", (event) => {
  event.preventDefault();
  command("cmdsendmessage", {
    title: $("message-title").value, message: $("message-body").value,
    fullscreen: $("message-fullscreen").checked, noclose: $("message-noclose").checked,
  });
});
$("close-message").addEventListener("click", () => command("cmdclosemessage"));

$("volume").addEventListener("input", () => { $("volume-out").textContent = `${$("volume").value} %`; });
$("volume-form").addEventListener("submit", (event) => {
  event.preventDefault();
  command("cmdsetvolume", { volume: Number($("volume").value) });
});

function fillMacros(names) {
  const select = $("macro-name");
  select.replaceChildren(...names.map((name) => {
    const option = document.createElement("option");
    option.value = option.textContent = name;
    return option;
  }));
}
$("macro-form").addEventListener("submit", (event) => {
  event.preventDefault();
  if ($("macro-name").value) command("cmdstartmacro", { macroname: $("macro-name").value });
});
$("stop-macro").addEventListener("click", () => command("cmdstopmacro"));

// Power: a first press arms the button for five seconds, a second one sends.
document.querySelectorAll("button[data-command]").forEach((button) => {
  const label = button.textContent;
  let timer = null;
  button.addEventListener("click", () => {
    if (!button.classList.contains("armed")) {
      button.classList.add("armed");
      button.textContent = `Press again to ${label.toLowerCase()}`;
      timer = setTimeout(() => { button.classList.remove("armed"); button.textContent = label; }, 5000);
      return;
    }
    clearTimeout(timer);
    button.classList.remove("armed");
    button.textContent = label;
    command(button.dataset.command);
  });
});

function banner(message) {
  const line = message.line;
  const what = line.startsWith("shutdown /r") ? "restart" : line.startsWith("shutdown /s") ? "turn off" : "run";
  const box = document.createElement("div");
  box.className = "banner";
  const text = document.createElement("span");
  text.append(`${message.pcname || "The PC"} was told to ${what} and ran `);
  const code = document.createElement("code");
  code.textContent = line;
  text.append(code, ": the demo intercepted it, so the PC stays on.");
  const dismiss = document.createElement("button");
  dismiss.type = "button";
  dismiss.textContent = "Dismiss";
  dismiss.addEventListener("click", () => box.remove());
  box.append(text, dismiss);
  $("banners").append(box);
}

// Log.

function logEntry(entry) {
  const item = document.createElement("li");
  const when = new Date(entry.time * 1000).toLocaleTimeString();
  const arrow = entry.dir === "out" ? "→ PC" : entry.dir === "in" ? "← PC" : "•";
  item.className = `${entry.dir}${entry.periodic ? " periodic" : ""}`;
  item.textContent = `${when} ${arrow} ${entry.action}: ${entry.text}`;
  const log = $("log");
  log.prepend(item);
  while (log.children.length > LOG_LINES) log.lastElementChild.remove();
}
$("log-periodic").addEventListener("change", () => {
  $("log").classList.toggle("show-periodic", $("log-periodic").checked);
});

setInterval(() => { if (lastState.heartbeat) $("state-heartbeat").textContent = ago(lastState.heartbeat); }, 1000);
