// Runs the scripts of a written report page against a small stand-in of the browser's document
// and prints what the page shows, as one JSON object, after a fixed series of user actions.
// Usage: node page_scripts_harness.js <page.html>
"use strict";
const fs = require("fs");
const vm = require("vm");

class Element {
  constructor(tag, id) {
    this.tagName = tag;
    this.id = id || "";
    this.attrs = {};
    this.children = [];
    this.listeners = {};
    this.text = "";
    this.className = "";
    this.value = "0";
    const self = this;
    this.classList = {
      add(c) { if (!this.contains(c)) self.className = (self.className + " " + c).trim(); },
      remove(c) { self.className = self.className.split(" ").filter((x) => x && x !== c).join(" "); },
      contains(c) { return self.className.split(" ").includes(c); },
    };
  }
  setAttribute(k, v) { this.attrs[k] = String(v); }
  set textContent(t) { this.text = String(t); this.children = []; }
  get textContent() { return this.text + this.children.map((c) => c.textContent).join(""); }
  appendChild(c) { this.children.push(c); return c; }
  replaceChildren() { this.children = []; this.text = ""; }
  addEventListener(ev, f) { (this.listeners[ev] = this.listeners[ev] || []).push(f); }
  fire(ev) { for (const f of this.listeners[ev] || []) f({ type: ev }); }
  querySelectorAll(sel) {
    const cls = sel.replace(/^\./, "");
    const out = [];
    const walk = (e) => { for (const c of e.children) { if (c.classList.contains(cls)) out.push(c); walk(c); } };
    walk(this);
    return out;
  }
}

const html = fs.readFileSync(process.argv[2], "utf8");
const byId = {};
for (const m of html.matchAll(/<(\w+)[^>]*\sid="([^"]+)"([^>]*)>/g)) {
  const e = new Element(m[1], m[2]);
  const src = /\ssrc="([^"]*)"/.exec(m[0]);
  const href = /\shref="([^"]*)"/.exec(m[0]);
  if (src) e.attrs.src = src[1];
  if (href) e.attrs.href = href[1];
  byId[m[2]] = e;
}
const slider = byId.tSlider;
if (slider) {
  // A range input keeps its value within its bounds, as a browser does.
  const max = Number(/<input id="tSlider"[^>]*\smax="(\d+)"/.exec(html)[1]);
  let v = "0";
  Object.defineProperty(slider, "value", {
    get() { return v; },
    set(x) { v = String(Math.max(0, Math.min(max, Math.round(Number(x))))); },
  });
}
let timers = [];
let nextTimer = 1;
const context = {
  document: { getElementById: (id) => byId[id] || null, createElement: (t) => new Element(t) },
  setInterval: (f, ms) => { const id = nextTimer++; timers.push({ id, f, ms }); return id; },
  clearInterval: (id) => { timers = timers.filter((t) => t.id !== id); },
  decodeURIComponent,
};
vm.createContext(context);
const scripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
for (const s of scripts) vm.runInContext(s, context);

const out = { scripts: scripts.length, player: [] };
const frame = (what) => ({
  what,
  label: byId.tValue.textContent,
  th: [byId.img_th.attrs.src, byId.a_th.attrs.href],
  v: [byId.img_v.attrs.src, byId.a_v.attrs.href],
  im: [byId.img_im.attrs.src, byId.a_im.attrs.href],
  timers: timers.map((t) => t.ms),
});
if (slider) {
  out.player.push(frame("load"));
  byId.nextBtn.fire("click");
  out.player.push(frame("next"));
  for (let i = 0; i < 100; ++i) byId.nextBtn.fire("click");
  out.player.push(frame("next at the end"));
  byId.prevBtn.fire("click");
  out.player.push(frame("prev"));
  byId.playBtn.fire("click");
  byId.playBtn.fire("click");
  out.player.push(frame("play twice"));
  timers[0].f();
  out.player.push(frame("tick"));
  timers[0].f();
  out.player.push(frame("tick"));
  byId.pauseBtn.fire("click");
  out.player.push(frame("pause"));
  byId.playBtn.fire("click");
  timers[0].f();
  out.player.push(frame("play again, tick"));
  byId.pauseBtn.fire("click");
  slider.value = "0";
  slider.fire("input");
  out.player.push(frame("slider to 0"));
}
const tabs = () => ({
  buttons: byId.tabbar.children.map((b) => ({
    tab: b.attrs["data-tab"],
    cls: b.className,
    thumb: b.children[0].className,
    preview: b.children[0].children[0].attrs.src || null,
    loading: b.children[0].children[0].attrs.loading || null,
    empty: b.children[0].children[0].className === "tabempty" ? b.children[0].children[0].textContent : null,
    caption: b.children[1].className + ":" + b.children[1].textContent,
  })),
  hint: byId.tabhint.textContent,
  grid: byId.tabgrid.children.map((c) => (c.className === "empty"
    ? { cls: c.className, text: c.textContent }
    : {
        cls: c.className,
        link: [c.children[0].className, c.children[0].attrs.href, c.children[0].attrs.target, c.children[0].attrs.rel],
        img: [c.children[0].children[0].attrs.src, c.children[0].children[0].attrs.loading],
        caption: c.children[1].className + ":" + c.children[1].textContent,
      })),
});
out.tabs = [tabs()];
for (const b of [...byId.tabbar.children]) {
  b.fire("click");
  out.tabs.push(tabs());
}
process.stdout.write(JSON.stringify(out));
