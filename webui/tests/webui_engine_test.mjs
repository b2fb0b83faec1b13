// Browser test of the web UI against real engines signed in to a real
// orbital server: the two-homes rig (tests/rig/homes.sh) runs qevOrbital and
// one engine per home, each in network namespaces of its own. Debian's
// Chromium runs inside home A's namespace, so http://127.0.0.1:34522/ is
// engine A; bob is a plain UDP UI at engine B (udp_ui_peer.mjs inside home
// B's namespace). The walk: alice signs in, enters an arena, sees bob join
// with his ping, chats both ways, sends bob a private message, sees bob
// counted in the tiles of the arenas above his, goes to Messenger mode and
// back to her arena, sees console A appear in Diagnostics with the traffic
// history from before; she closes the page, bob writes to her and invites
// her, and the page she opens again shows both; she changes a setting that
// restarts her engine, after which the page attaches to the new engine and
// signs in again; last the orbital server goes away, and the page attaches
// again after the lost session.
// A screenshot of each screen is kept in the artefacts folder.
//
// Usage (root): node webui_engine_test.mjs HOMES_SH BUILD_DIR ARTEFACTS
// Exit 77 (skipped) when not root, without network namespaces, or when the
// browser, playwright-core or python3 is missing.

import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const [homesSh, buildDir, artefacts] = process.argv.slice(2);
const here = path.dirname(fileURLToPath(import.meta.url));
const CHROMIUM = '/usr/bin/chromium';
const PYTHON = '/usr/bin/python3';
const ARENA = 'Arena/XBox 360/Halo 3';
const CONSOLE_A = '00125A0A0001';
// ctest's own time-out kills without a signal we could catch; ending
// earlier leaves time to take the rig down.
const OVERALL_MS = 240000;

function skip(why) {
  console.log('SKIP: ' + why);
  process.exit(77);
}

if (process.getuid() !== 0) skip('needs root for network namespaces');
let chromium;
try {
  ({ chromium } = await import(path.join(here, 'node_modules/playwright-core/index.mjs')));
} catch (e) {
  skip('playwright-core is not installed (npm ci in webui/tests)');
}
if (!fs.existsSync(CHROMIUM)) skip('no Chromium at ' + CHROMIUM);
if (!fs.existsSync(PYTHON)) skip('no ' + PYTHON + ' to send console frames');

const id = 'w' + crypto.randomBytes(3).toString('hex').slice(0, 5);
const ns = { a: 'qha' + id, b: 'qhb' + id, consoleA: 'qca' + id };
{
  const probe = 'qprobe' + id;
  if (spawnSync('ip', ['netns', 'add', probe]).status !== 0) skip('network namespaces are not available');
  spawnSync('ip', ['netns', 'del', probe]);
}

fs.mkdirSync(artefacts, { recursive: true });
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qev-webui-engine-'));
const env = { ...process.env, QEV_BUILD_DIR: buildDir };

// The rig goes down on every way out: the end of the walk, a failure, a
// signal, the overall time-out.
let rigUp = false;
function down() {
  if (!rigUp) return;
  rigUp = false;
  spawnSync('bash', [homesSh, 'down', id], { env, stdio: 'inherit' });
  for (const f of ['orbital.log', 'engine-a.log', 'engine-b.log']) {
    try { fs.copyFileSync(path.join(work, f), path.join(artefacts, f)); } catch (e) { /* not written */ }
  }
  fs.rmSync(work, { recursive: true, force: true });
}
process.on('exit', down);
for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(sig, () => { down(); process.exit(1); });
const deadline = setTimeout(() => { console.error('the walk took too long'); down(); process.exit(1); }, OVERALL_MS);
deadline.unref();

function check(cond, what) {
  if (!cond) throw new Error('check failed: ' + what);
  console.log('ok - ' + what);
}

async function waitFor(fn, what, timeout = 15000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise(r => setTimeout(r, 100));
  }
}

// Bob: a UDP UI inside home B, its lines kept in order of arrival.
function startBob() {
  const child = spawn('ip', ['netns', 'exec', ns.b, process.execPath, path.join(here, 'udp_ui_peer.mjs')],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  readline.createInterface({ input: child.stdout }).on('line', l => lines.push(JSON.parse(l)));
  return {
    lines,
    send: line => child.stdin.write(line + '\n'),
    waitLine: (re, what, timeout) => waitFor(() => lines.find(l => re.test(l)), 'bob to see ' + what, timeout),
    count: re => lines.filter(l => re.test(l)).length,
    waitCount: (re, n, what, timeout) => waitFor(() => lines.filter(l => re.test(l)).length >= n, 'bob to see ' + what, timeout),
    stop: () => child.stdin.end(),
  };
}

// Console A speaks: one broadcast frame from con0, as a console looking for
// a system-link game sends them.
function consoleFrame() {
  const script = `
import socket
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind(("con0", 0))
mac = bytes.fromhex("${CONSOLE_A}")
s.send(b"\\xff" * 6 + mac + b"\\x88\\xb5" + b"system link probe".ljust(46, b"\\0"))
`;
  return spawnSync('ip', ['netns', 'exec', ns.consoleA, PYTHON, '-c', script]).status === 0;
}

let context = null;
let bob = null;
let failed = false;
try {
  const up = spawnSync('bash', [homesSh, 'up', id, work], { env, stdio: 'inherit' });
  rigUp = true;
  if (up.status !== 0) throw new Error('the rig did not come up');

  // Chromium is started inside home A's namespace; playwright talks to it
  // over the inherited pipes, which cross "ip netns exec" unchanged.
  const wrapper = path.join(work, 'chromium-in-home-a');
  fs.writeFileSync(wrapper, `#!/bin/sh\nexec ip netns exec ${ns.a} ${CHROMIUM} "$@"\n`, { mode: 0o755 });
  context = await chromium.launchPersistentContext(path.join(work, 'profile'), {
    executablePath: wrapper,
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--no-proxy-server',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  let page = context.pages()[0] || await context.newPage();
  const errors = [];
  const watch = p => {
    p.on('pageerror', e => errors.push(String(e)));
    // Failed loads are expected while the engine restarts; script errors are not.
    p.on('console', m => { if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) errors.push('console: ' + m.text()); });
  };
  watch(page);
  const shot = (p, name) => p.screenshot({ path: path.join(artefacts, name + '.png'), fullPage: true });
  const base = 'http://127.0.0.1:34522';
  const atArena = (p, arena) => p.waitForFunction(a => document.getElementById('crumbs').textContent === a.split('/').join('›'),
    arena, { timeout: 15000 });
  // Leaving an arena asks first while consoles exchange frames, which
  // console A may do on its own (its link's own traffic); the question
  // opens with the click or not at all.
  const leaving = async (p, click) => {
    await click();
    if (await p.isVisible('#dialog[open]')) await p.click('#dialog >> button:text-is("Leave the arena")');
  };

  // The engine serves "Please wait, updating..." until it has fetched the
  // web UI package from the configuration host.
  const openClient = async p => waitFor(async () => {
    await p.goto(base + '/').catch(() => {});
    return p.waitForSelector('#view-signin:not([hidden])', { timeout: 2000 }).then(() => true, () => false);
  }, 'the web UI from the engine', 30000);

  const signIn = async p => {
    await p.fill('#signin-user', 'alice');
    await p.fill('#signin-password', 'alice');
    await p.click('#signin-submit');
    await p.waitForSelector('#view-messenger:not([hidden])', { timeout: 20000 });
    await p.waitForFunction(() => document.getElementById('me').textContent === 'alice');
  };

  // --- bob signs in at his engine ---
  bob = startBob();
  bob.send('QEV_CLIENT_ATTACH;');
  await bob.waitLine(/^QEV_CLIENT_ATTACH;/, 'his attachment');
  bob.send('QEV_CLIENT_LOGIN;bob;bob');
  await bob.waitLine(/^QEV_CLIENT_CONNECTED_MESSENGER;/, 'his sign-in', 20000);
  check(true, 'bob signs in through a UDP UI at engine B');

  // --- alice signs in in the browser ---
  await openClient(page);
  await shot(page, '01-signin');
  await signIn(page);
  check(true, 'alice signs in from the browser into Messenger mode');
  await shot(page, '02-messenger');

  // --- arena: alice walks the tree, bob joins her ---
  await page.click('#tab-arena');
  const card = name => `.arena-card:has(.name:text-is("${name}"))`;
  await page.click(card('XBox 360'), { timeout: 15000 });
  await page.waitForFunction(() => document.getElementById('crumbs').textContent === 'Arena›XBox 360');
  await page.click(card('Halo 3'), { timeout: 15000 });
  await page.waitForFunction(a => document.getElementById('crumbs').textContent === a.split('/').join('›'), ARENA);
  check(true, 'alice enters ' + ARENA + ' through the arena tree');
  await page.waitForFunction(a => document.getElementById('chat-room').textContent === a, ARENA, { timeout: 15000 });
  check(true, "the chat pane follows into the arena's room");

  bob.send(`QEV_CLIENT_VECTOR;${ARENA};;`);
  await bob.waitLine(new RegExp(`^QEV_CLIENT_VECTOR;${ARENA};`), 'the arena entered');
  bob.send(`QEV_CLIENT_CHATMODE;${ARENA};`);
  await page.waitForSelector('li[data-user="bob"]', { timeout: 20000 });
  check(true, 'bob appears among the people in the arena');
  await page.waitForSelector('#chat-members >> text=bob', { timeout: 20000 });
  check(true, "bob joins the arena's chat room");
  await bob.waitLine(/^QEV_CLIENT_ARENA_PING;alice;/, "alice's engine answering his engine's pings", 20000);
  await page.waitForSelector('li[data-user="bob"] .quality[title^="Link quality"]', { timeout: 20000 });
  check(true, "the engines ping each other and alice sees the link to bob's engine");
  check(/^\d+ ms$/.test(await page.textContent('li[data-user="bob"] .ping')), 'the ping time stands next to the link-quality bars');
  check(await page.locator('li[data-user="bob"] button', { hasText: 'Disconnect' }).count() === 0, 'no "Disconnect" button that does nothing');

  // --- chat both ways ---
  await page.fill('#chat-input', 'hello bob, <b>ready</b>?');
  await page.press('#chat-input', 'Enter');
  await bob.waitLine(/^QEV_CLIENT_CHAT;[^;]*;alice;hello bob, <b>ready<\/b>\?;/, "alice's chat line");
  check(true, "bob receives alice's chat line");
  await page.waitForSelector('#chat-log >> text=hello bob, <b>ready</b>?');
  check(true, 'alice sees her own line as text, not markup');
  bob.send('QEV_CLIENT_CHAT;hi alice, hosting now;');
  await page.waitForSelector('#chat-log >> text=hi alice, hosting now', { timeout: 15000 });
  check(true, "alice sees bob's chat line");
  await shot(page, '03-arena');

  // --- private message ---
  await page.click('li[data-user="bob"] >> text=Message');
  await page.waitForSelector('#pm:not([hidden])');
  await page.fill('#pm-input', 'see you in the lobby');
  await page.press('#pm-input', 'Enter');
  await bob.waitLine(/^QEV_CLIENT_(ARENA_)?PM;alice;see you in the lobby;/, "alice's private message");
  check(true, "bob's UI receives alice's private message");
  bob.send('QEV_CLIENT_PM;alice;on my way;');
  await page.waitForSelector('#pm-log >> text=on my way', { timeout: 15000 });
  check(true, "alice sees bob's private answer");
  check(!bob.lines.some(l => l.startsWith('QEV_CLIENT_LEAVES_VECTOR;alice;')), 'opening a private message keeps alice in the arena');
  await shot(page, '04-private-message');

  // --- the tiles above bob's arena count him ---
  const aliceLeft = /^QEV_CLIENT_LEAVES_VECTOR;alice;/;
  const aliceJoined = /^QEV_CLIENT_JOINS_VECTOR;alice;/;
  await leaving(page, () => page.click('#arena-home'));
  await atArena(page, 'Arena');
  await bob.waitCount(aliceLeft, 1, 'alice leave');
  await page.waitForSelector(`${card('XBox 360')} .counts:text-matches("^1 user ·")`, { timeout: 15000 });
  check(true, 'the XBox 360 tile counts bob, who plays in Halo 3 below it');
  await shot(page, '04b-arena-root');
  await page.click(card('XBox 360'));
  await page.waitForSelector(`${card('Halo 3')} .counts:text-matches("^1 user ·")`, { timeout: 15000 });
  await page.click(card('Halo 3'));
  await atArena(page, ARENA);

  // --- Messenger mode leaves the arena; the Arena tab goes back to it ---
  const left = bob.count(aliceLeft);
  await leaving(page, () => page.click('#tab-messenger'));
  await page.waitForSelector('#view-messenger:not([hidden])');
  await bob.waitCount(aliceLeft, left + 1, 'alice leave for Messenger mode');
  check(true, 'Messenger mode takes alice out of the arena');
  await page.waitForSelector('#messenger-return >> text=Back to Halo 3');
  await shot(page, '04c-messenger-mode');
  const joined = bob.count(aliceJoined);
  await page.click('#tab-arena');
  await atArena(page, ARENA);
  await bob.waitCount(aliceJoined, joined + 1, 'alice back in Halo 3');
  check(true, 'the Arena tab brings alice back to ' + ARENA + ', not to the root');

  // --- diagnostics: console A appears ---
  const opened = await page.evaluate(() => Date.now());
  await page.click('#tab-diagnostics');
  check(Number(await page.getAttribute('#traffic-plot', 'data-since')) < opened,
    'the traffic plot holds the history from before Diagnostics was opened');
  await page.waitForFunction(() => document.getElementById('m-orb').textContent === 'Qev Rig', null, { timeout: 15000 });
  check(true, "the metrics name the rig's orbital server");
  const consoleRow = `li[data-mac="${CONSOLE_A}"].ok`;
  await waitFor(async () => {
    if (await page.isVisible(consoleRow)) return true;
    if (!consoleFrame()) throw new Error('console A could not send a frame');
    return page.waitForSelector(consoleRow, { timeout: 1000 }).then(() => true, () => false);
  }, 'console A in Diagnostics', 20000);
  check(true, 'console A appears in Diagnostics once it sends a frame');
  check((await page.textContent(consoleRow)).includes('Xbox/Xbox 360/Xbox One'), 'console A is listed as an Xbox');
  await shot(page, '05-diagnostics');

  // --- alice closes the page; bob writes to her and invites her ---
  await page.close({ runBeforeUnload: true });
  const probe = await context.newPage();
  watch(probe);
  await probe.goto(base + '/api/v1/isalive');
  const inEngineA = (url, init) => probe.evaluate(async ([u, i]) => {
    const r = await fetch(u, i);
    return { status: r.status, text: await r.text() };
  }, [url, init || {}]);
  // A detach answers 500 when nothing is attached.
  await waitFor(async () => (await inEngineA('/connector/detach', { method: 'POST' })).status === 500, 'engine A without interface');
  check(true, 'with the page closed engine A has no interface attached');
  bob.send('QEV_CLIENT_PM;alice;are you still there?;');
  bob.send(`QEV_CLIENT_INVITE;alice;${ARENA};back to Halo?;`);
  // The orbital server handles bob's lines in order: once it has answered
  // the count, it has passed his message and invitation to engine A; an
  // arena change of engine A, answered on that same connection, then
  // shows that engine A has them too.
  bob.send('QEV_CLIENT_SPECIFIC_COUNT;Arena;');
  await bob.waitLine(/^QEV_CLIENT_SPECIFIC_COUNT;Arena;/, 'the count');
  await inEngineA('/api/v1/setvector?vector=' + encodeURIComponent('Arena/XBox 360'));
  await waitFor(async () => (await inEngineA('/api/v1/getvector')).text.includes('vector:Arena/XBox 360'), 'engine A in Arena/XBox 360');

  page = await context.newPage();
  watch(page);
  let release;
  const held = new Promise(r => { release = r; });
  await page.route('**/connector/attach', async route => { await held; await route.continue(); });
  await page.goto(base + '/');
  await page.waitForSelector('#view-loading:not([hidden])');
  check(await page.isHidden('#view-signin') && await page.isHidden('#signout'),
    'a signed-in engine: until its state report the page shows neither the sign-in form nor "Sign out"');
  release();
  await page.unroute('**/connector/attach');
  await atArena(page, 'Arena/XBox 360');
  await page.waitForSelector('.toast.away >> text=bob wrote to you while you were away', { timeout: 15000 });
  check(await page.isVisible('.toast.away >> text=are you still there?'), 'the private message bob sent while alice was away is shown, marked so');
  await page.waitForSelector('.toast.away >> text=bob invited you while you were away');
  check(await page.isVisible('.toast.away >> text=back to Halo?'), 'the invitation bob sent while alice was away is shown, marked so');
  await shot(page, '05b-while-away');
  await page.click('[data-away-pm="bob"] >> text=Read');
  await page.waitForSelector('#pm-log .msg.away >> text=are you still there?');
  await leaving(page, () => page.click('.toast.away >> text=Join'));
  await atArena(page, ARENA);
  check(true, 'the held invitation takes alice back to ' + ARENA);
  await probe.close();

  // --- settings: a change that restarts the engine; the UI comes back ---
  const settings = await context.newPage();
  settings.on('pageerror', e => errors.push(String(e)));
  await settings.goto(base + '/config.htm');
  await settings.waitForSelector('#qevPort');
  check(await settings.inputValue('#qevAdapter') === 'lan0', 'the settings page shows the adapter in use');
  check(await settings.locator('#qevSwitchWirelessMode').count() === 0, 'the wireless-mode switch, which nothing reads, is not offered');
  await shot(settings, '06-settings');
  await settings.fill('#qevPort', '4000');
  await settings.click('#save');
  await settings.waitForSelector('#saved >> text=The engine restarts', { timeout: 15000 });
  check(true, 'saving a new peer port asks for a restart');
  await settings.waitForSelector('#saved >> text=The engine has restarted', { timeout: 40000 });
  check(true, 'the settings page notices the engine is back');
  await settings.reload();
  await settings.waitForSelector('#qevPort');
  check(await settings.inputValue('#qevPort') === '4000', 'the restarted engine runs with the new port');

  await page.bringToFront();
  await page.waitForSelector('#view-signin:not([hidden])', { timeout: 30000 });
  check(true, 'the client page attaches to the restarted engine');
  check(!(await page.textContent('#status')).includes('Shutting down'), "the old engine's last status is gone");
  check(await page.inputValue('#signin-password') === '', 'the password typed earlier is not left in the form');
  await shot(page, '07-after-restart');
  await signIn(page);
  check(true, 'alice signs in again at the restarted engine');
  await shot(page, '08-signed-in-again');

  // --- the orbital server goes away: the engine lets the page go, and the
  // page, which no other interface took over, attaches again ---
  check(spawnSync('bash', [homesSh, 'orbital', 'stop', id, work], { env }).status === 0, 'the orbital server stops');
  await page.waitForSelector('#view-signin:not([hidden])', { timeout: 30000 });
  await page.waitForSelector('#banner', { state: 'hidden' });
  check(true, 'after the lost session the page is back at sign-in, attached');
  await shot(page, '09-session-lost');

  check(errors.length === 0, 'no script errors' + (errors.length ? ': ' + errors.join('; ') : ''));
} catch (e) {
  failed = true;
  console.error(e);
  if (bob) console.error("bob's lines:\n  " + bob.lines.join('\n  '));
  try {
    for (const p of context ? context.pages() : [])
      await p.screenshot({ path: path.join(artefacts, 'failure-' + Date.now() + '.png'), fullPage: true });
  } catch (ignored) { /* nothing more to keep */ }
} finally {
  if (bob) bob.stop();
  if (context) await context.close().catch(() => {});
  down();
}
process.exit(failed ? 1 : 0);
