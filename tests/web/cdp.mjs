// Headless Chromium driven through the DevTools protocol on a pipe (fds 3
// and 4, messages ended by a NUL byte), with Node's built-ins only.
//   const browser = await launchChromium();
//   const page = await browser.newPage(800, 600);
//   await page.send('Page.navigate', {url});
//   await browser.close();
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// WebGL on SwiftShader (no GPU here); nothing that talks to the network or
// runs in the background. --no-sandbox only as root, where the sandbox
// cannot start.
function chromiumArguments(userDataDir) {
  const args = [
    '--headless', '--remote-debugging-pipe', `--user-data-dir=${userDataDir}`,
    '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist',
    '--no-first-run', '--no-default-browser-check', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-quic', '--disable-extensions',
    '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
    '--disable-backgrounding-occluded-windows', '--mute-audio', 'about:blank',
  ];
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
  return args;
}

export async function launchChromium(binary = process.env.CHROMIUM || 'chromium') {
  const userDataDir = mkdtempSync(join(tmpdir(), 'web-test-profile-'));
  const child = spawn(binary, chromiumArguments(userDataDir), {stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe']});
  let stderr = '';
  child.stderr.on('data', (d) => { stderr = (stderr + d).slice(-4000); });
  const toBrowser = child.stdio[3], fromBrowser = child.stdio[4];
  let nextId = 1, pending = new Map(), listeners = [], buffered = '';
  let exited = null;
  const exit = new Promise((ok) => child.once('exit', (code, signal) => { exited = {code, signal}; ok(); }));
  fromBrowser.on('data', (chunk) => {
    buffered += chunk.toString('utf8');
    let end;
    while ((end = buffered.indexOf('\0')) >= 0) {
      const message = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      if (message.id !== undefined && pending.has(message.id)) {
        const {ok, fail, method} = pending.get(message.id);
        pending.delete(message.id);
        if (message.error) fail(new Error(`${method}: ${message.error.message}`));
        else ok(message.result);
      } else {
        for (const l of listeners) l(message);
      }
    }
  });
  exit.then(() => {
    for (const {fail, method} of pending.values())
      fail(new Error(`${method}: the browser exited (${JSON.stringify(exited)}): ${stderr}`));
    pending.clear();
  });
  const send = (method, params = {}, sessionId = undefined) => new Promise((ok, fail) => {
    if (exited) { fail(new Error(`${method}: the browser has exited: ${stderr}`)); return; }
    const id = nextId++;
    pending.set(id, {ok, fail, method});
    toBrowser.write(JSON.stringify({id, method, params, sessionId}) + '\0');
  });
  await send('Browser.getVersion');

  const browser = {
    send,
    stderr: () => stderr,
    // A new tab of the given viewport (scale 1), attached, its page and
    // runtime domains on; events go to page.events.
    async newPage(width, height) {
      const {targetId} = await send('Target.createTarget', {url: 'about:blank'});
      const {sessionId} = await send('Target.attachToTarget', {targetId, flatten: true});
      const page = {
        targetId, sessionId, events: [],
        send: (method, params = {}) => send(method, params, sessionId),
      };
      listeners.push((m) => { if (m.sessionId === sessionId) page.events.push(m); });
      await page.send('Page.enable');
      await page.send('Runtime.enable');
      await page.send('Emulation.setDeviceMetricsOverride', {width, height, deviceScaleFactor: 1, mobile: false});
      await page.send('Emulation.setFocusEmulationEnabled', {enabled: true});
      return page;
    },
    async close() {
      if (!exited) {
        send('Browser.close').catch(() => {});
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exit;
        clearTimeout(timer);
      }
      rmSync(userDataDir, {recursive: true, force: true});
    },
  };
  return browser;
}

// The value of a JavaScript expression in the page (promises awaited).
export async function evaluate(page, expression) {
  const r = await page.send('Runtime.evaluate', {expression, awaitPromise: true, returnByValue: true});
  if (r.exceptionDetails)
    throw new Error(`${expression}: ${r.exceptionDetails.exception?.description || r.exceptionDetails.text}`);
  return r.result.value;
}

// A key as a person presses it: down (with its character, if any) and up.
// keyCode is what the page's handlers read (event.keyCode).
export async function pressKey(page, {key, code, keyCode, text}) {
  const base = {key, code, windowsVirtualKeyCode: keyCode, nativeVirtualKeyCode: keyCode};
  await page.send('Input.dispatchKeyEvent', {type: text ? 'keyDown' : 'rawKeyDown', ...base, ...(text ? {text} : {})});
  await page.send('Input.dispatchKeyEvent', {type: 'keyUp', ...base});
}

export const kKeys = {
  F4: {key: 'F4', code: 'F4', keyCode: 115},
  F5: {key: 'F5', code: 'F5', keyCode: 116},
  PageUp: {key: 'PageUp', code: 'PageUp', keyCode: 33},
  Home: {key: 'Home', code: 'Home', keyCode: 36},
  Plus: {key: '+', code: 'NumpadAdd', keyCode: 107, text: '+'},
  Minus: {key: '-', code: 'NumpadSubtract', keyCode: 109, text: '-'},
  q: {key: 'q', code: 'KeyQ', keyCode: 81, text: 'q'},
  d: {key: 'd', code: 'KeyD', keyCode: 68, text: 'd'},
  w: {key: 'w', code: 'KeyW', keyCode: 87, text: 'w'},
  End: {key: 'End', code: 'End', keyCode: 35},
  PageDown: {key: 'PageDown', code: 'PageDown', keyCode: 34},
  ArrowUp: {key: 'ArrowUp', code: 'ArrowUp', keyCode: 38},
  ArrowRight: {key: 'ArrowRight', code: 'ArrowRight', keyCode: 39},
};
