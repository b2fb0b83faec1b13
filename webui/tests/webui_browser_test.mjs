// Browser test of the web UI: Debian's Chromium, driven by playwright-core,
// against the stand-in engine (tests/web/webui_fake_engine.cpp) on
// 127.0.0.1. It walks the screens a person uses: the page before the
// engine's first state report, sign in, the arena tree with the users below
// each arena counted, a second user joining, the online contacts inside
// Arena mode, chat both ways, a private message, an invitation, Messenger
// mode left and entered with and without consoles playing, a private
// message and an invitation held while no page was open, Diagnostics with
// the traffic history and a console appearing, the settings page's rules
// and a setting changed with the engine's restart. A screenshot of each
// screen is kept in the artefacts folder.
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
  let page = context.pages()[0] || await context.newPage();
  const errors = [];
  const watch = p => {
    p.on('pageerror', e => errors.push(String(e)));
    // Failed loads are expected while the engine restarts; script errors are not.
    p.on('console', m => { if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) errors.push('console: ' + m.text()); });
  };
  watch(page);
  const shot = name => page.screenshot({ path: path.join(artefacts, name + '.png'), fullPage: true });
  const crumbs = async () => page.textContent('#crumbs');
  const count = async line => (await commands()).filter(c => c === line).length;
  // Holds the page's attach until the returned function is called, so that
  // the page is seen as it is before the engine's first state report.
  const holdAttach = async p => {
    let release;
    const held = new Promise(r => { release = r; });
    await p.route('**/connector/attach', async route => { await held; await route.continue(); });
    return () => { release(); return p.unroute('**/connector/attach'); };
  };
  const beforeStateReport = async what => {
    await page.waitForSelector('#view-loading:not([hidden])');
    check(await page.isHidden('#view-signin') && await page.isHidden('#signout') && await page.isHidden('#tabs'),
      what + ': until the first state report the page shows no sign-in form, no tabs and no "Sign out"');
  };

  // --- first paint, then sign in: the stored account is offered, its
  // password never shown ---
  let release = await holdAttach(page);
  await page.goto(base + '/');
  await beforeStateReport('an engine not signed in');
  await shot('00-loading');
  await release();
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
  await push('QEV_CLIENT_LINK_SEAL;bob;0;');
  await page.waitForSelector('li[data-contact="bob"] .seal >> text=not encrypted');
  check(true, 'a contact whose engine has no key is marked "not encrypted"');
  await push('QEV_CLIENT_LINK_SEAL;bob;1;');
  await page.waitForSelector('li[data-contact="bob"] .seal', { state: 'detached' });
  check(true, 'a sealed link to a contact says nothing more');
  check(await page.isVisible('#signout'), '"Sign out" is offered once signed in');
  await shot('02-messenger');

  // --- arena: tree navigation; a tile counts the users of the arenas below
  // it too; a second user joins ---
  await page.click('#tab-arena');
  const counts = path => page.textContent(`.arena-card[data-arena="${path}"] .counts`);
  // Arena/Xbox has 12 users of its own, Halo 2 below it 5, MechAssault 2.
  await page.waitForFunction(() => (document.querySelector('.arena-card[data-arena="Arena/Xbox"] .counts') || {}).textContent === '19 users · 1 private arena');
  check(true, 'the Xbox tile counts its own users and those of the arenas below it, and "1 private arena" is singular');
  check(await counts('Arena/Nintendo') === '3 users · 1 private arena', 'a tile with nothing below counts its own users');
  await push('QEV_CLIENT_SUB_VECTOR;Arena/Retro;1;0;0;0;');
  await page.waitForSelector('.arena-card[data-arena="Arena/Retro"] >> text=1 user · 0 private arenas');
  check(true, 'one user is "1 user"');
  check(await page.textContent('#crumbs') === 'Arena', 'the Arena tab starts at the root the first time');
  await page.click('.arena-card >> text=Xbox');
  await page.waitForSelector('.arena-card >> text=Halo 2');
  check(await crumbs() === 'Arena›Xbox', 'the arena path shows Arena › Xbox');
  await page.click('.arena-card >> text=Halo 2');
  await page.waitForFunction(() => document.getElementById('chat-room').textContent === 'Arena/Xbox/Halo 2');
  await push('QEV_CLIENT_JOINS_VECTOR;bob;');
  await push('QEV_CLIENT_ARENA_PING;bob;40;2;1;;');
  await push('QEV_CLIENT_REMOTE_ARENA_DEVICE;bob;0050F2AABBCC;');
  await push('QEV_CLIENT_JOINS_CHAT;Arena/Xbox/Halo 2;bob;');
  await page.waitForSelector('li[data-user="bob"] >> text=1 Microsoft').catch(e => { throw new Error(errors.join('; ') + ' ' + e); });
  check(true, 'bob joins the arena with his console counted');
  const bobRow = await page.textContent('li[data-user="bob"]');
  check(bobRow.includes('— 1 player') && !bobRow.includes('1 players'), 'one player is "1 player"');
  check(await page.textContent('li[data-user="bob"] .ping') === '40 ms', 'the ping in milliseconds stands next to the link-quality bars');
  check(await page.locator('li[data-user="bob"] .via').count() === 0, 'a direct link says nothing more');
  await push('QEV_CLIENT_LINK_PATH;bob;1;');
  await page.waitForSelector('li[data-user="bob"] .via >> text=via server');
  check(true, 'a link through the server\'s relay says "via server" beside the ping');
  await push('QEV_CLIENT_LINK_PATH;bob;0;');
  await page.waitForSelector('li[data-user="bob"] .via', { state: 'detached' });
  check(true, 'back on the direct path it says nothing more');
  check(await page.locator('li[data-user="bob"] .seal').count() === 0, 'a user with no word on the seal shows nothing about it');
  await push('QEV_CLIENT_LINK_SEAL;bob;2;');
  await page.waitForSelector('li[data-user="bob"] .seal.changed >> text=key changed');
  check((await page.getAttribute('li[data-user="bob"] .seal', 'title')).includes('/engine trust bob'),
    'a changed key is a warning whose hint names the command that trusts it');
  // A refused key keeps the link from forming: the warning stands without one.
  await push('QEV_CLIENT_JOINS_VECTOR;dave;');
  await push('QEV_CLIENT_LINK_SEAL;dave;2;');
  await page.waitForSelector('li[data-user="dave"] .seal.changed >> text=key changed');
  check(await page.textContent('li[data-user="dave"]').then(t => t.includes('Establishing link..')),
    'a user whose link never formed still shows the changed key');
  await shot('03a-arena-key-changed');
  await push('QEV_CLIENT_LEAVES_VECTOR;dave;');
  await push('QEV_CLIENT_LINK_SEAL;bob;0;');
  await page.waitForSelector('li[data-user="bob"] .seal >> text=not encrypted');
  check(await page.locator('li[data-user="bob"] .seal.changed').count() === 0, 'a link without a key says "not encrypted", no warning');
  await push('QEV_CLIENT_LINK_SEAL;bob;1;');
  await page.waitForSelector('li[data-user="bob"] .seal', { state: 'detached' });
  check(true, 'once sealed the row says nothing more');
  check(await page.isVisible('li[data-user="bob"] >> text=Kick'), 'a moderator is offered Kick');
  check(await page.locator('li[data-user="bob"] button', { hasText: 'Disconnect' }).count() === 0,
    'no "Disconnect" button: the engine does nothing a user could see with it');

  // --- the online contacts inside Arena mode ---
  await page.click('#arena-show-contacts');
  await page.waitForSelector('li[data-online-contact="bob"]');
  check(await page.locator('li[data-online-contact="carol"]').count() === 0, 'Arena mode lists the online contacts, not the offline ones');
  await page.click('li[data-online-contact="bob"] >> text=Invite');
  await page.click('#dialog >> text=OK');
  await waitFor(async () => (await commands()).includes('QEV_CLIENT_INVITE\tbob\tArena/Xbox/Halo 2\t'), 'the invitation');
  check(await crumbs() === 'Arena›Xbox›Halo 2', 'a contact is invited from inside the arena, which one stays in');
  await shot('02b-arena-contacts');
  await page.click('#arena-show-arenas');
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
  check(await page.isVisible('#view-arena') && await page.getAttribute('#tab-arena', 'aria-selected') === 'true',
    'a private message opens beside the arena, in Arena mode');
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
  await push('QEV_CLIENT_INVITE;carol;Arena/PlayStation;come play;');
  await page.waitForSelector('.toast >> text=carol invites you');
  check(await page.isVisible('.toast >> text=come play'), 'the invitation shows its message');
  await shot('05-invitation');
  await page.click('.toast >> text=Join');
  await waitFor(async () => (await commands()).includes('QEV_CLIENT_VECTOR\tArena/PlayStation\t'), 'the join');
  check(true, 'accepting an invitation enters its arena');

  // --- modes: Messenger leaves the arena, at once while the consoles are
  // quiet, after a question while they play; Arena returns to the arena ---
  await page.waitForFunction(() => document.getElementById('crumbs').textContent === 'Arena›PlayStation');
  const LEAVE = 'QEV_CLIENT_VECTOR\t\t';
  const BACK = 'QEV_CLIENT_VECTOR\tArena/PlayStation\t';
  await page.click('#tab-messenger');
  await waitFor(async () => await count(LEAVE) === 1, 'the arena left');
  check(!(await page.isVisible('#dialog')), 'with the consoles quiet Messenger mode leaves the arena without a question');
  await page.waitForSelector('#messenger-return >> text=Back to PlayStation');
  check(true, 'Messenger mode offers the way back to the last arena');
  await page.click('#tab-arena');
  await waitFor(async () => await count(BACK) === 2, 'the arena entered again');
  await page.waitForFunction(() => document.getElementById('crumbs').textContent === 'Arena›PlayStation');
  check(await count('QEV_CLIENT_VECTOR\tArena\t') === 1, 'the Arena tab returns to the last arena, not to the root');

  await fetch(`${base}/test/playing?on=1`);
  await page.waitForSelector('#playing:not([hidden])');
  check(true, 'the arena shows that the consoles are playing');
  await page.click('#tab-messenger');
  await page.waitForSelector('#dialog[open] >> text=Leave the arena?');
  await shot('05b-leave-question');
  await page.click('#dialog >> button:text-is("Cancel")');
  check(await page.isVisible('#view-arena') && await count(LEAVE) === 1, 'declining the question keeps the arena and its game');
  await page.click('#tab-messenger');
  await page.click('#dialog >> button:text-is("Leave the arena")');
  await waitFor(async () => await count(LEAVE) === 2, 'the arena left');
  await page.waitForSelector('#view-messenger:not([hidden])');
  check(true, 'confirming the question leaves the arena for Messenger mode');

  // --- a private message and an invitation held while no page was open ---
  await page.close({ runBeforeUnload: true });
  await waitFor(async () => (await commands()).includes('(detach)'), 'the detach');
  check(true, 'a page that closes lets the engine go');
  await push('QEV_CLIENT_PM_BACKLOG;carol;did you see the new map?;');
  await push('QEV_CLIENT_INVITE_BACKLOG;carol;Arena/Nintendo;rematch at nine;');
  page = await context.newPage();
  watch(page);
  release = await holdAttach(page);
  await page.goto(base + '/');
  await beforeStateReport('an engine signed in');
  await release();
  await page.waitForSelector('#view-messenger:not([hidden])');
  await page.waitForSelector('.toast.away >> text=carol wrote to you while you were away');
  check(await page.isVisible('.toast.away >> text=did you see the new map?'), 'the held private message is shown, marked as received while away');
  await page.waitForSelector('.toast.away >> text=carol invited you while you were away');
  check(await page.isVisible('.toast.away >> text=rematch at nine'), 'the held invitation is shown, marked as received while away');
  await shot('05c-while-away');
  await page.click('[data-away-pm="carol"] >> text=Read');
  await page.waitForSelector('#pm-log .msg.away >> text=did you see the new map?');
  check((await page.textContent('#pm-log .msg.away')).includes('while you were away'), 'the conversation marks the held message');
  await page.click('.toast.away >> text=Join');
  await waitFor(async () => (await commands()).includes('QEV_CLIENT_VECTOR\tArena/Nintendo\t'), 'the join');
  check(true, 'the held invitation enters its arena');

  // --- diagnostics: metrics, plot, a console appears ---
  await page.waitForFunction(() => Number(document.getElementById('traffic-plot').dataset.points) >= 2);
  const opened = await page.evaluate(() => Date.now());
  await page.click('#tab-diagnostics');
  check(Number(await page.getAttribute('#traffic-plot', 'data-since')) < opened,
    'the traffic plot holds the history from before Diagnostics was opened');
  await page.waitForFunction(() => document.getElementById('m-orb').textContent === 'Test Orbital');
  check(true, 'metrics are shown');
  await page.waitForFunction(() => document.getElementById('m-relayed').textContent === '7 / 5 datagrams');
  await page.waitForFunction(() => document.getElementById('m-sealed').textContent === '2 / 1 players');
  await page.waitForFunction(() => document.getElementById('m-refused').textContent ===
    '3 forged, 4 replayed, 0 stale, 1 in the clear');
  check(true, 'datagrams through the server\'s relay are counted in Diagnostics');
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
