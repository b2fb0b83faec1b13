// Browser test of the web UI: Debian's Chromium, driven by playwright-core,
// against the stand-in engine (tests/web/webui_fake_engine.cpp) on
// 127.0.0.1. It walks the screens a person uses: sign in, an arena with a
// second user joining, chat both ways, a private message, Diagnostics with
// a console appearing, and a setting changed with the engine's restart.
// A screenshot of each screen is kept in the artefacts folder.
//
// Usage: node webui_browser_test.mjs FAKE_ENGINE WEBUI_ZIP ARTEFACTS
// Exit 77 (skipped) when the browser or playwright-core is missing.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const [fakeEngine, webuiZip, artefacts] = process.argv.slice(2);
const here = path.dirname(fileURLToPath(import.meta.url));
const CHROMIUM = '/usr/bin/chromium';

let chromium;
try {
  ({ chromium } = await import(path.join(here, 'node_modules/playwright-core/index.mjs')));
} catch (e) {
  console.log('SKIP: playwright-core is not installed (npm ci in webui/tests)');
  process.exit(77);
}
if (!fs.existsSync(CHROMIUM)) {
  console.log('SKIP: no Chromium at ' + CHROMIUM);
  process.exit(77);
}

fs.mkdirSync(artefacts, { recursive: true });
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qev-webui-'));
const portFile = path.join(work, 'port');
const engineLog = fs.openSync(path.join(artefacts, 'fake-engine.log'), 'w');
const engine = spawn(fakeEngine, [portFile, webuiZip], { stdio: ['ignore', engineLog, engineLog] });
let context = null;

async function cleanup() {
  if (context) await context.close().catch(() => {});
  if (engine.exitCode === null) engine.kill('SIGTERM');
  fs.rmSync(work, { recursive: true, force: true });
}

function check(cond, what) {
  if (!cond) throw new Error('check failed: ' + what);
  console.log('ok - ' + what);
}

async function waitFor(fn, what, timeout = 10000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise(r => setTimeout(r, 50));
  }
}

let failed = false;
try {
  const port = await waitFor(() => fs.existsSync(portFile) && fs.readFileSync(portFile, 'utf8').trim(), 'the engine');
  const base = `http://127.0.0.1:${port}`;
  // A string body: node's fetch may send other bodies chunked, which the
  // engine's server does not read.
  const push = line => fetch(`${base}/test/push`, {
    method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ line }).toString() });
  const commands = async () => (await (await fetch(`${base}/test/commands`)).text()).split('\n');

  context = await chromium.launchPersistentContext(path.join(work, 'profile'), {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = context.pages()[0] || await context.newPage();
  const errors = [];
  page.on('pageerror', e => errors.push(String(e)));
  // Failed loads are expected while the engine restarts; script errors are not.
  page.on('console', m => { if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) errors.push('console: ' + m.text()); });
  const shot = name => page.screenshot({ path: path.join(artefacts, name + '.png'), fullPage: true });

  // --- sign in: the stored account is offered, its password never shown ---
  await page.goto(base + '/');
  await page.waitForSelector('#view-signin:not([hidden])');
  await waitFor(async () => (await page.inputValue('#signin-user')) === 'alice', 'the stored user name');
  check(await page.inputValue('#signin-password') === '', 'the stored password is not put in the field');
  check(!(await page.content()).includes('secret'), 'the stored password appears nowhere on the page');
  await shot('01-signin');

  await page.fill('#signin-password', 'wrong');
  await page.click('#signin-submit');
  await page.waitForFunction(() => document.getElementById('signin-error').textContent.length > 0);
  check(true, 'a wrong password shows the sign-in error');
  await page.fill('#signin-password', '');
  await page.click('#signin-submit');  // the stored password is used
  await page.waitForSelector('#view-messenger:not([hidden])');
  check(true, 'signed in with the stored account into Messenger mode');
  await page.waitForSelector('li[data-contact="bob"].online');
  check(true, 'contact bob is listed online');
  await shot('02-messenger');

  // --- arena: tree navigation, a second user joins ---
  await page.click('#tab-arena');
  await page.waitForSelector('.arena-card >> text=Xbox');
  await page.click('.arena-card >> text=Xbox');
  await page.waitForSelector('.arena-card >> text=Halo 2');
  check(await page.textContent('#crumbs') === 'Arena›Xbox', 'the arena path shows Arena › Xbox');
  await page.click('.arena-card >> text=Halo 2');
  await page.waitForFunction(() => document.getElementById('chat-room').textContent === 'Arena/Xbox/Halo 2');
  await push('QEV_CLIENT_JOINS_VECTOR;bob;');
  await push('QEV_CLIENT_ARENA_PING;bob;40;2;2;;');
  await push('QEV_CLIENT_REMOTE_ARENA_DEVICE;bob;0050F2AABBCC;');
  await push('QEV_CLIENT_JOINS_CHAT;Arena/Xbox/Halo 2;bob;');
  await page.waitForSelector('li[data-user="bob"] >> text=1 Microsoft').catch(e => { throw new Error(errors.join('; ') + ' ' + e); });
  check(true, 'bob joins the arena with his console counted');
  check(await page.isVisible('li[data-user="bob"] >> text=Kick'), 'a moderator is offered Kick');
  await page.click('#fav-toggle');
  await page.waitForSelector('#favourites >> text=Halo 2');
  check(true, 'the arena is kept as a favourite');

  // --- chat both ways ---
  await page.fill('#chat-input', 'hello <b>bob</b>');
  await page.press('#chat-input', 'Enter');
  await page.waitForSelector('#chat-log >> text=hello <b>bob</b>');
  check(true, 'my chat line comes back as text, not markup');
  await push('QEV_CLIENT_CHAT;Arena/Xbox/Halo 2;bob;hi alice, ready?;');
  await page.waitForSelector('#chat-log >> text=hi alice, ready?');
  check(true, "bob's chat line is shown");
  const longText = 'x'.repeat(1500);
  await page.fill('#chat-input', longText);
  await page.press('#chat-input', 'Enter');
  await waitFor(async () => (await commands()).filter(c => c.startsWith('QEV_CLIENT_CHAT\tx')).length === 2, 'two chat pieces');
  check(true, 'a long chat line goes out in two pieces');
  await shot('03-arena');

  // --- private message ---
  await page.click('li[data-user="bob"] >> text=Message');
  await page.waitForSelector('#pm:not([hidden])');
  await page.fill('#pm-input', 'see you in the lobby');
  await page.press('#pm-input', 'Enter');
  await waitFor(async () => (await commands()).some(c => /^QEV_CLIENT_(ARENA_)?PM\tbob\tsee you in the lobby$/.test(c)), 'the PM command');
  check(true, 'the private message is sent to bob');
  check(!(await commands()).includes('QEV_CLIENT_VECTOR\t\t'), 'opening a private message does not leave the arena');
  await push('QEV_CLIENT_PM;bob;on my way;');
  await page.waitForSelector('#pm-log >> text=on my way');
  check(true, "bob's private message is shown");
  await shot('04-private-message');

  // --- invitation ---
  await push('QEV_CLIENT_INVITE;carol;Arena/PlayStation;2026-12-12 22:00;come play;');
  await page.waitForSelector('.toast >> text=carol invites you');
  await shot('05-invitation');
  await page.click('.toast >> text=Join');
  await waitFor(async () => (await commands()).includes('QEV_CLIENT_VECTOR\tArena/PlayStation\t'), 'the join');
  check(true, 'accepting an invitation enters its arena');

  // --- diagnostics: metrics, plot, a console appears ---
  await page.click('#tab-diagnostics');
  await page.waitForFunction(() => document.getElementById('m-orb').textContent === 'Test Orbital');
  check(true, 'metrics are shown');
  await push('QEV_CLIENT_DHCP_FAILURE;0009BF112233;');
  await page.waitForSelector('li[data-mac="0009BF112233"].failed >> text=Gamecube, failed to configure');
  check(true, 'a new console appears with its family and failed assignment');
  check(await page.isVisible('li[data-mac="0050F2010203"].ok'), 'the configured Xbox is listed');
  check(await page.isVisible('#console-report-open'), 'failed consoles offer the set-up instructions');
  await page.waitForTimeout(2500);  // a few points for the traffic plot
  await shot('06-diagnostics');

  // --- settings: a change that needs a restart; the client reconnects ---
  const client = page;
  const settings = await context.newPage();
  settings.on('pageerror', e => errors.push(String(e)));
  await settings.goto(base + '/config.htm');
  await settings.waitForSelector('#qevPort');
  check(await settings.inputValue('#qevPassword') === '', 'the settings page never shows the account password');
  check(await settings.locator('#qevSwitchWirelessMode').count() === 0, 'the wireless-mode switch, which nothing reads, is not offered');
  check((await settings.textContent('label:has(#qevTimeout)')).includes('with no interface attached and no console traffic (0 = never)'),
    'the time-out says when it shuts the engine down');
  check((await settings.textContent('#qevAcceptRemote-hint')).includes('only when a web interface password is set'),
    'remote access says that other computers need the web password');
  await settings.screenshot({ path: path.join(artefacts, '07-settings.png'), fullPage: true });
  let saves = 0;
  settings.on('request', r => { if (r.url().includes('/connector/saveconfig')) saves++; });
  await settings.check('#qevAcceptRemote');
  await settings.fill('#qevHTTPPassword', '');
  await settings.click('#save');
  await settings.waitForSelector('#saved.error >> text=set a web interface password');
  check(saves === 0, 'remote access with an empty web password is refused on the page and not sent');
  await settings.screenshot({ path: path.join(artefacts, '07b-settings-refused.png'), fullPage: true });
  await settings.uncheck('#qevAcceptRemote');
  await settings.fill('#qevPort', '4000');
  await settings.click('#save');
  await settings.waitForSelector('#saved >> text=The engine has restarted', { timeout: 20000 });
  check(true, 'saving a port change restarts the engine and the page notices it is back');
  await client.bringToFront();
  await client.waitForSelector('#view-signin:not([hidden])', { timeout: 20000 });
  check(true, 'the client page attached again to the restarted engine');
  check(!(await client.textContent('#status')).includes('Shutting down'), "the old engine's last status is gone");
  await client.screenshot({ path: path.join(artefacts, '08-after-restart.png'), fullPage: true });

  check(errors.length === 0, 'no script errors' + (errors.length ? ': ' + errors.join('; ') : ''));
} catch (e) {
  failed = true;
  console.error(e);
  try {
    for (const p of context ? context.pages() : [])
      await p.screenshot({ path: path.join(artefacts, 'failure-' + Date.now() + '.png'), fullPage: true });
  } catch (ignored) { /* nothing more to keep */ }
} finally {
  await cleanup();
}
process.exit(failed ? 1 : 0);
