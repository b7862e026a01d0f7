// browser_test.mjs SITE_DIR NATIVE_DIR [OUT_DIR]: opens each web page of
// SITE_DIR in headless Chromium (WebGL on SwiftShader), served from a local
// server, brings it to the states of the native frames in NATIVE_DIR
// (tests/web/*_reference_frames.cpp: NAME-STATE.ppm) by pressing keys, and
// compares its canvas with them. Screenshots go to OUT_DIR (default
// NATIVE_DIR). Prints one line per check and exits 1 if any fails.
//   - A pixel differs when a channel differs by more than 8; at most 0.5 %
//     of a picture's pixels differ, the middle star's disc left out (it
//     spins); a picture after keys is nearer to its own state than to the
//     one before them. The textured square and the star (its centre and size, on
//     the plain backgrounds) are checked on their own. The sphere is
//     compared with every phase of its native turn, the best one counts.
//   - game_sound: no running audio context before F5; within a second of
//     F5 a running one whose signal to its destination is not silent; within
//     half a second of a second F5, silent again.
//   - index.html links to the three pages. Every page draws within 10 s of
//     loading, into a canvas of its drawing size at scale 1 with nothing
//     over it, and keeps drawing (frames per second are printed); q ends the
//     program: no frame after it, GLUT's window (the canvas) gone to 1 x 1,
//     and game_sound, playing when q comes, silent.
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium, evaluate, pressKey, kKeys } from './cdp.mjs';
import { decodePng, readPpmFrames, countDifferences, blob } from './images.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const { startServer } = await import(join(here, '..', '..', 'scripts', 'serve_web.mjs'));

const [siteDir, nativeDir, outArg] = process.argv.slice(2);
if (!siteDir || !nativeDir) {
  console.error('usage: browser_test.mjs SITE_DIR NATIVE_DIR [OUT_DIR]');
  process.exit(2);
}
const outDir = outArg || nativeDir;
mkdirSync(outDir, {recursive: true});

const kMaxDifferingShare = 0.005;
// The middle star at rest: its disc and the box around it (shifted by a
// state's star offset, in pixels right and up).
const kStar = {x: 250, y: 250, radius: 16, half: 20};
// The textured square: window pixels x 250 to 274, rows 225 to 249 from the top.
const kSquare = {x0: 250, y0: 225, x1: 274, y1: 249};
const kMaxSquareDiffering = 12;   // of its 625 pixels: its edges are filtered
// Keys pressed one after another; "moved": squares and discs off, the star
// one face unit (12.5 pixels) right and up.
const gameStates = [
  {state: 'load', plain: true}, {state: 'F4', keys: ['F4'], plain: true},
  {state: 'F4-PageUp', keys: ['PageUp']}, {state: 'F4-PageUp-Home', keys: ['Home']},
  {state: 'moved', keys: ['End', 'PageDown', 'd', 'ArrowRight', 'w', 'ArrowUp'], plain: true, star: [12.5, 12.5]},
];
const kPages = [
  {name: 'game_textured', width: 500, height: 500, states: gameStates, square: true},
  {name: 'game_sound', width: 500, height: 500, states: gameStates, star: true, sound: true},
  {name: 'sphere_demo', width: 640, height: 480, states: [{state: 'load'}, {state: 'plus', keys: ['Plus']}, {state: 'plus-minus', keys: ['Minus']}], phases: true},
];

// Counts the program's frames (every frame clears) and taps every audio
// node connected to a context's destination with an analyser, before the
// page's own scripts run.
const kInstrument = `
(() => {
  window.__frames = 0;
  for (const C of [window.WebGLRenderingContext, window.WebGL2RenderingContext]) {
    if (!C) continue;
    const clear = C.prototype.clear;
    C.prototype.clear = function (...args) { ++window.__frames; return clear.apply(this, args); };
  }
  const taps = window.__audioTaps = [];
  const connect = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function (destination, ...rest) {
    if (destination instanceof AudioDestinationNode) {
      const analyser = this.context.createAnalyser();
      analyser.fftSize = 2048;
      connect.call(this, analyser);
      taps.push({context: this.context, analyser});
    }
    return connect.call(this, destination, ...rest);
  };
  const contexts = window.__audioContexts = [];
  const Real = window.AudioContext;
  window.AudioContext = class extends Real {
    constructor(...args) { super(...args); contexts.push(this); }
  };
})();`;

// The loudest of a few reads of every tap (root mean square), and whether a
// context runs.
const kAudioLevel = `
(async () => {
  let rms = 0;
  for (let k = 0; k < 4; ++k) {
    for (const t of window.__audioTaps) {
      if (t.context.state !== 'running') continue;
      const data = new Float32Array(t.analyser.fftSize);
      t.analyser.getFloatTimeDomainData(data);
      let sum = 0;
      for (const v of data) sum += v * v;
      rms = Math.max(rms, Math.sqrt(sum / data.length));
    }
    await new Promise((r) => setTimeout(r, 25));
  }
  return {rms, running: window.__audioContexts.some((c) => c.state === 'running'),
          contexts: window.__audioContexts.map((c) => c.state)};
})()`;

let failures = 0;
function check(ok, text) {
  console.log(`${ok ? 'ok' : 'FAILED'}: ${text}`);
  if (!ok) ++failures;
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const percent = (d) => `${(100 * d.differing / d.compared).toFixed(3)} % (${d.differing} of ${d.compared})`;

async function screenshot(page, p, state) {
  const shot = await page.send('Page.captureScreenshot',
                               {format: 'png', clip: {x: 0, y: 0, width: p.width, height: p.height, scale: 1}});
  const bytes = Buffer.from(shot.data, 'base64');
  writeFileSync(join(outDir, `${p.name}-${state}.png`), bytes);
  return decodePng(bytes);
}

// The fewest differing pixels between the shot and a state's native
// frames (several phases for the sphere), and which frame that is.
function bestMatch(p, state, shot, skip) {
  const frames = readPpmFrames(readFileSync(join(nativeDir, `${p.name}-${state}.ppm`)));
  let best = null;
  frames.forEach((f, i) => {
    const d = countDifferences(shot, f, {skip});
    if (!best || d.differing < best.differing) best = {...d, phase: i, frames: frames.length, frame: f};
  });
  return best;
}

// previous: the state before the last key; the shot is nearer to its own
// state than to that one (the key took effect, whatever the tolerance).
function comparePicture(p, state, shot, plain, previous, [dx, dy] = [0, 0]) {
  const sx = kStar.x + dx, sy = kStar.y - dy;
  const starBox = {x0: Math.floor(sx - kStar.half), y0: Math.floor(sy - kStar.half),
                   x1: Math.ceil(sx + kStar.half) - 1, y1: Math.ceil(sy + kStar.half) - 1};
  const inStar = (x, y) => Math.hypot(x + 0.5 - sx, y + 0.5 - sy) <= kStar.radius;
  const inSquare = (x, y) => x >= kSquare.x0 && x <= kSquare.x1 && y >= kSquare.y0 && y <= kSquare.y1;
  const skip = p.phases ? () => false : p.square ? (x, y) => inStar(x, y) && !inSquare(x, y) : inStar;
  const d = bestMatch(p, state, shot, skip);
  check(d.differing <= kMaxDifferingShare * d.compared,
        `${p.name} ${state}: ${percent(d)} of pixels differ from the native frame` +
        (p.phases ? ` (the best of ${d.frames} phases: ${d.phase})` : ', the middle star left out'));
  if (previous) {
    const before = bestMatch(p, previous, shot, skip);
    check(2 * d.differing < before.differing,
          `${p.name} ${state}: nearer to its native frame than to the one before the key (${d.differing} against ${before.differing} pixels)`);
  }
  const native = d.frame;
  if (p.square) {
    const s = countDifferences(shot, native, {box: kSquare});
    check(s.differing <= kMaxSquareDiffering,
          `${p.name} ${state}: ${s.differing} of the textured square's ${s.compared} pixels differ (at most ${kMaxSquareDiffering})`);
  }
  if (p.star && plain) {
    const i = (starBox.y0 * native.width + starBox.x0) * 3;
    const background = [native.rgb[i], native.rgb[i + 1], native.rgb[i + 2]];
    const a = blob(shot, starBox, background), b = blob(native, starBox, background);
    const offset = Math.hypot(a.cx - b.cx, a.cy - b.cy);
    check(offset <= 1.5 && Math.abs(a.n - b.n) <= 0.25 * b.n,
          `${p.name} ${state}: the middle star's centre ${offset.toFixed(2)} px from the native one's, ` +
          `${a.n} pixels against ${b.n}`);
  }
}

async function checkCanvas(page, p) {
  const c = await evaluate(page, `(() => {
    const all = [...document.querySelectorAll('canvas')];
    const c = all.sort((a, b) => b.width * b.height - a.width * a.height)[0];
    const r = c.getBoundingClientRect();
    const points = [[r.left + 1, r.top + 1], [r.right - 1, r.bottom - 1], [(r.left + r.right) / 2, (r.top + r.bottom) / 2]];
    return {width: c.width, height: c.height, rect: [r.left, r.top, r.width, r.height],
            onTop: points.every(([x, y]) => document.elementFromPoint(x, y) === c),
            ratio: window.devicePixelRatio};
  })()`);
  check(c.width === p.width && c.height === p.height && c.rect.join() === [0, 0, p.width, p.height].join() &&
        c.onTop && c.ratio === 1,
        `${p.name}: canvas ${c.width} x ${c.height}, shown at ${c.rect.join(', ')}, scale ${c.ratio}, ` +
        `${c.onTop ? 'nothing' : 'something'} over it`);
}

async function checkSound(page, p) {
  const level = () => evaluate(page, kAudioLevel);
  const before = await level();
  check(!before.running && before.rms === 0, `${p.name}: silent before F5 (contexts: ${before.contexts.join() || 'none'})`);
  await evaluate(page, 'window.__sameDocument = true');
  const waitFor = async (wanted, ms) => {
    const start = Date.now();
    let l;
    do { l = await level(); } while (!wanted(l) && Date.now() - start < ms);
    return {l, ms: Date.now() - start};
  };
  const heard = (l) => l.running && l.rms > 0.01;
  await pressKey(page, kKeys.F5);
  const on = await waitFor(heard, 1000);
  check(heard(on.l), `${p.name}: after F5 a running context (${on.l.contexts.join()}), signal RMS ${on.l.rms.toFixed(4)}, after ${on.ms} ms`);
  check(await evaluate(page, 'window.__sameDocument === true'), `${p.name}: F5 does not reload the page`);
  const audioElements = await evaluate(page, `document.querySelectorAll('audio').length`);
  check(audioElements === 0, `${p.name}: plays through Web Audio nodes, ${audioElements} <audio> elements`);
  await pressKey(page, kKeys.F5);
  const quiet = (l) => !l.running || l.rms === 0;
  const off = await waitFor(quiet, 500);
  check(quiet(off.l), `${p.name}: after a second F5 silent (${off.l.contexts.join()}), after ${off.ms} ms`);
}

async function checkQuit(page, p) {
  if (p.sound) await pressKey(page, kKeys.F5);   // playing when q comes
  await sleep(300);
  await pressKey(page, kKeys.q);
  await sleep(200);
  const f0 = await evaluate(page, 'window.__frames');
  await sleep(500);
  const after = await evaluate(page, `({frames: window.__frames, w: document.querySelector('canvas').width,
                                        h: document.querySelector('canvas').height})`);
  check(after.frames === f0 && after.w === 1 && after.h === 1,
        `${p.name}: q ends the program (${after.frames - f0} frames after it, canvas ${after.w} x ${after.h})`);
  if (p.sound) {
    const l = await evaluate(page, kAudioLevel);
    check(!l.running || l.rms === 0, `${p.name}: silent after q (${l.contexts.join()})`);
  }
}

const server = await startServer(siteDir, 0);
const origin = `http://127.0.0.1:${server.address().port}`;
const browser = await launchChromium();
const fps = [];
try {
  {
    const page = await browser.newPage(800, 600);
    await page.send('Page.navigate', {url: `${origin}/`});
    let links = [];
    for (let i = 0; i < 100 && links.length === 0; ++i) {
      await sleep(50);
      links = await evaluate(page, `[...document.querySelectorAll('a')].map((a) => a.getAttribute('href'))`);
    }
    const pages = kPages.map((p) => `${p.name}.html`);
    check(pages.every((name) => links.includes(name)), `index.html links to ${links.join(', ') || 'nothing'}`);
    await browser.send('Target.closeTarget', {targetId: page.targetId});
  }
  for (const p of kPages) {
    const page = await browser.newPage(p.width + 100, p.height + 100);
    await page.send('Page.addScriptToEvaluateOnNewDocument', {source: kInstrument});
    const start = Date.now();
    await page.send('Page.navigate', {url: `${origin}/${p.name}.html`});
    let frames = 0;
    while (Date.now() - start < 10000 && (frames = await evaluate(page, 'window.__frames || 0')) < 3) await sleep(50);
    check(frames >= 3, `${p.name}: ${frames} frames drawn ${Date.now() - start} ms after the page was asked for`);
    if (frames < 3) {
      for (const e of page.events.filter((e) => e.method === 'Runtime.exceptionThrown'))
        console.log(JSON.stringify(e.params.exceptionDetails).slice(0, 400));
      continue;
    }
    await checkCanvas(page, p);
    let previous = null;
    for (const s of p.states) {
      for (const k of s.keys || []) await pressKey(page, kKeys[k]);
      await sleep(400);
      comparePicture(p, s.state, await screenshot(page, p, s.state), s.plain, s.keys ? previous : null, s.star);
      previous = s.state;
    }
    const f0 = await evaluate(page, 'window.__frames');
    const t0 = Date.now();
    await sleep(2000);
    const rate = (await evaluate(page, 'window.__frames') - f0) * 1000 / (Date.now() - t0);
    fps.push(`${p.name} ${rate.toFixed(1)}`);
    check(rate >= 1, `${p.name}: keeps drawing, ${rate.toFixed(1)} frames per second`);
    if (p.sound) await checkSound(page, p);
    const errors = page.events.filter((e) => e.method === 'Runtime.exceptionThrown');
    check(errors.length === 0, `${p.name}: no uncaught exception` +
          (errors.length ? ` (${errors[0].params.exceptionDetails.exception?.description})` : ''));
    await checkQuit(page, p);
    await browser.send('Target.closeTarget', {targetId: page.targetId});
  }
} finally {
  await browser.close();
  server.close();
}
console.log(`frames per second in headless Chromium: ${fps.join(', ')}`);
console.log(failures ? `browser test: ${failures} checks FAILED` : 'browser test: every check passed');
process.exit(failures ? 1 : 0);
