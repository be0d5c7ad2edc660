// Opens a written report page in headless Chromium and prints, as one JSON object, what a reader
// sees and gets: console and page errors, every picture (decoded or not), every link (the file it
// resolves to), the tabs after each click, and the frame player after a fixed series of user
// actions. Writes a full-page screenshot. The test program asserts on the printed object.
// Usage: node page_driver.js <chromium> <page.html> <screenshot.png>
"use strict";
const path = require("path");
const { fileURLToPath, pathToFileURL } = require("url");
const { chromium } = require("playwright-core");

const [executable, pagePath, screenshotPath] = process.argv.slice(2);

// A picture, once it has finished loading (lazy ones are scrolled into view first).
async function pictureState(img) {
  await img.scrollIntoViewIfNeeded();
  return img.evaluate(async (el) => {
    const src = el.getAttribute("src");
    if (src) {
      try { await el.decode(); } catch (e) { /* a broken picture shows as naturalWidth 0 */ }
    }
    return { id: el.id, src, naturalWidth: el.naturalWidth, complete: el.complete };
  });
}

async function allPictures(page, selector) {
  const out = [];
  for (const img of await page.$$(selector)) out.push(await pictureState(img));
  return out;
}

async function main() {
  // Playwright starts the browser with a new empty profile folder of its own; the flags keep a
  // browser run as root in a closed network from reaching out.
  const browser = await chromium.launch({
    executablePath: executable,
    headless: true,
    chromiumSandbox: false,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
  const out = { console: [], pageErrors: [], failedRequests: [] };
  const watch = (page) => {
    page.on("console", (m) => { if (m.type() === "error" || m.type() === "warning") out.console.push(`${m.type()}: ${m.text()}`); });
    page.on("pageerror", (e) => out.pageErrors.push(String(e)));
    page.on("requestfailed", (r) => out.failedRequests.push(`${r.url()}: ${r.failure() && r.failure().errorText}`));
  };
  const url = pathToFileURL(path.resolve(pagePath)).href;
  try {
    // Pictures, links, tabs and the screenshot, in a page with the browser's own clock.
    const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
    const page = await context.newPage();
    watch(page);
    await page.goto(url, { waitUntil: "load" });
    out.title = await page.title();
    out.pictures = await allPictures(page, "img");
    out.links = await page.$$eval("a[href]", (as) => as.map((a) => ({ href: a.getAttribute("href"), url: a.href })));
    for (const l of out.links) {
      const u = new URL(l.url);
      l.file = u.protocol === "file:" ? fileURLToPath(u) : null;
    }
    // The page as it opens, every picture loaded.
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: screenshotPath, fullPage: true });
    out.screenshot = screenshotPath;
    const tabState = async (clicked) => ({
      clicked,
      buttons: await page.$$eval("#tabbar .tabbtn", (bs) => bs.map((b) => ({
        tab: b.getAttribute("data-tab"), active: b.classList.contains("active"), caption: b.innerText.trim() }))),
      hint: await page.$eval("#tabhint", (e) => e.textContent),
      grid: await allPictures(page, "#tabgrid img"),
      empty: await page.$$eval("#tabgrid > .empty", (es) => es.map((e) => e.textContent)),
    });
    out.tabs = [await tabState(null)];
    for (const name of out.tabs[0].buttons.map((b) => b.tab)) {
      await page.click(`#tabbar .tabbtn[data-tab="${name}"]`);
      out.tabs.push(await tabState(name));
    }
    await context.close();

    // The frame player, in a page whose timers run only when the driver advances its clock.
    const pcontext = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
    const ppage = await pcontext.newPage();
    watch(ppage);
    await ppage.clock.install();
    await ppage.goto(url, { waitUntil: "load" });
    // The page's clock stands still from here on: a timer fires only when runFor moves it.
    await ppage.clock.pauseAt((await ppage.evaluate(() => Date.now())) + 1000);
    if (await ppage.$("#tSlider")) {
      // What the player shows once its three pictures have loaded.
      const frame = (what) => ppage.evaluate(async (what) => {
        const pic = async (imgId, linkId) => {
          const img = document.getElementById(imgId);
          const src = img.getAttribute("src");
          if (src) {
            try { await img.decode(); } catch (e) { /* a broken picture shows as naturalWidth 0 */ }
          }
          return [src, document.getElementById(linkId).getAttribute("href"), img.naturalWidth];
        };
        return {
          what,
          slider: document.getElementById("tSlider").value,
          label: document.getElementById("tValue").textContent,
          th: await pic("img_th", "a_th"),
          v: await pic("img_v", "a_v"),
          im: await pic("img_im", "a_im"),
        };
      }, what);
      const steps = [];
      const click = (id) => ppage.click(`#${id}`);
      const key = (k) => ppage.press("#tSlider", k);
      steps.push(await frame("load"));
      await click("nextBtn"); steps.push(await frame("next"));
      await click("prevBtn"); steps.push(await frame("prev"));
      await click("prevBtn"); steps.push(await frame("prev at the start"));
      await key("ArrowRight"); steps.push(await frame("slider right"));
      await key("End"); steps.push(await frame("slider end"));
      await click("nextBtn"); steps.push(await frame("next at the end"));
      await click("playBtn"); await click("playBtn"); steps.push(await frame("play twice"));
      await ppage.clock.runFor(250); steps.push(await frame("one tick"));
      await ppage.clock.runFor(250); steps.push(await frame("another tick"));
      await click("pauseBtn"); await ppage.clock.runFor(1000); steps.push(await frame("paused"));
      await click("playBtn"); await ppage.clock.runFor(250); steps.push(await frame("play again, one tick"));
      await click("pauseBtn");
      await key("Home"); steps.push(await frame("slider home"));
      // A drag of the slider's thumb to the far right end.
      const box = await (await ppage.$("#tSlider")).boundingBox();
      await ppage.mouse.move(box.x + 4, box.y + box.height / 2);
      await ppage.mouse.down();
      await ppage.mouse.move(box.x + box.width + 40, box.y + box.height / 2, { steps: 8 });
      await ppage.mouse.up();
      steps.push(await frame("slider dragged to the end"));
      out.player = steps;
    } else {
      out.player = null;
    }
    await pcontext.close();
  } finally {
    await browser.close();
  }
  process.stdout.write(JSON.stringify(out));
}

main().catch((e) => {
  process.stderr.write(`${e && e.stack ? e.stack : e}\n`);
  process.exit(1);
});
