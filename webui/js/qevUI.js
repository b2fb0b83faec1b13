var version=1.0;
// The web UI of the engine: sign-in, Arena, Messenger and Diagnostics modes
// with the chat pane, built from nothing but the engine's UI lines. Every
// text that comes from the network is put on the page as text, never as
// markup.

const MAX_FAVOURITES = 16;
const CHAT_PIECE = 1000;       // the engine sends at most 1024 characters of a line
const PLOT_SECONDS = 300;      // the traffic plot shows the last five minutes
// Consoles count as playing while frames crossed the engine within this
// time; leaving the arena then stops their game, so the page asks first.
const PLAYING_MS = 10000;
// Tiles count the users of every arena below them; the walk that fetches
// them asks for at most this many arenas per arena entered.
const WALK_LIMIT = 100;
const ENGINE_USER = 'Local Qev Engine';

// Console families by the first six hexadecimal digits of a MAC.
const FAMILIES = [
  { name: 'Xbox', ok: 'Xbox/Xbox 360/Xbox One, configured successfully', failed: 'Xbox/Xbox 360/Xbox One, configured retail-only', vendor: 'Microsoft',
    prefixes: '00125A 0050F2 000D3A 0017FA 0025AE 001DD8 002248 B4AE2B 4C0BBE 3059B7 BC8385 838549 F06E0B 2C5491 C49DED 40B470 00279E 546224 44EAD8 949AA9 5882A8 C0335E 6045BD 7C1E52 9F862E 0DB3C9 7CED8D 60458D 501AC5 281878 985FD3' },
  { name: 'GameCube', ok: 'Gamecube, configured successfully', failed: 'Gamecube, failed to configure', vendor: 'Nintendo',
    prefixes: '0009BF 0017AB' },
  { name: 'PlayStation', ok: 'PS2/PS3/PS4, configured successfully', failed: 'PS2/PS3/PS4, failed to configure', vendor: 'Sony',
    prefixes: '280DFC 766D61 709E29 F8D0AC 001D0D 00041F 0023F8 FC0E65 271769 0019C5 0015C1 001315 001FA7 FC0FE6 A8E3EE 00248D BC60A7 C03896 F8461C 605BB4 0CFE45 2CCC44 00D9D1 C863F1 AC8995 7429A4 5C9656 953BE2 7429AF 5CEA1D 80EA23 B00594 E8617E' },
  { name: 'PSP / PS Vita', ok: 'Sony PSP/PS Vita, configured successfully', failed: 'Sony PSP/PS Vita, failed to configure', vendor: null,
    prefixes: '2C337A EC0EC4 F82FA8 D44B5E 001BFB 00197F 00197E 00197D 0016CF 0016FE 0013A8 0016CE 0014A4 0002C7 00014A 0022CF 0013A9 001C26 001DD9 002643 2C8158 506313 78DD08 8C7CB5 79C974 04766E 4C0F6E 0006F5 0006F7 000704 F0F002 9034FC 60F494 C0143D 00D44B 5C6D20 6660EC 001966 001F3A 001FE1 001FE2 00214F 002268 002269 002306 00234D 00234E 00242B 00242C 002556 00265C 002433 0CEEE6 468F25' },
  { name: 'Switch', ok: 'Nintendo Switch, configured successfully', failed: 'Switch, failed to configure', vendor: 'Nintendo',
    prefixes: 'B87826 182A7B A438CC A0CEC8 0024F3 A45C27 001DBC A4C0E1 1A2B3C B88AEC 606BFF 001CBE 98B6E9 000EDA 7CBB8A 0403D6 5C521E 000EC6 ECC40D 9458CB D86BF7 582F40 001F32 64B5C6 002147 0022AA 0022D7 002331 00241E 78A2A0 001B7A 40F407 DC68EB B8AE6E' },
];
function familyOf(mac) {
  const prefix = String(mac).slice(0, 6).toUpperCase();
  return FAMILIES.find(f => f.prefixes.split(' ').includes(prefix)) || null;
}

const HOSTING = ["No, I'm trying to join", "Yes, I'm hosting now", "Yes, I'm a dedicated host"];
const PLAYERS = ['Just me', '2 people', '3 people', '4 people', '5 people', '6 people', '7 people', '8 people'];

// ---- small DOM helpers ----
function h(tag, attrs, ...children) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === null || v === undefined || v === false) continue;
    if (k.startsWith('on')) el.addEventListener(k.slice(2), v);
    else if (k === 'class') el.className = v;
    else el.setAttribute(k, v === true ? '' : v);
  }
  for (const c of children.flat()) {
    if (c === null || c === undefined || c === false) continue;
    el.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return el;
}
const $ = id => document.getElementById(id);
function text(id) { return (window.ui_strings && ui_strings[id]) || null; }
function lastPart(path) { const i = path.lastIndexOf('/'); return i < 0 ? path : path.slice(i + 1); }
function num(s) { const n = parseInt(String(s).trim(), 10); return isNaN(n) ? 0 : n; }
function clock(d) { return d.toTimeString().slice(0, 5); }
function hue(s) { let x = 0; for (const c of s) x = (x * 31 + c.charCodeAt(0)) % 360; return x; }
function quality(rtt) { return Math.max(0, Math.min(500, 500 - rtt)); }
function parentOf(path) { const i = path.lastIndexOf('/'); return i < 0 ? '' : path.slice(0, i); }
// "1 user", "2 users", "? users" for a count the server does not know.
function counted(n, one, many = one + 's') {
  if (n === null || n < 0) return `? ${many}`;
  return `${n} ${n === 1 ? one : many}`;
}

// A picture for an arena: its initials on a colour of its own.
function tile(name, small) {
  const words = name.replace(/[^\p{L}\p{N} ]/gu, ' ').trim().split(/\s+/);
  const initials = (words[0] || '?').slice(0, 1) + (words[1] || '').slice(0, 1);
  return h('div', { class: 'tile' + (small ? ' small' : ''), style: `--h:${hue(name)}`, 'aria-hidden': 'true' }, initials.toUpperCase());
}
// Whether the engine seals its link to a user: nothing while it does,
// "not encrypted" when the other engine has no key, a warning when the key
// the server gave differs from the one remembered (no link until trusted).
function sealNote(name) {
  const state = S.unsealed.get(name);
  if (state === '0')
    return h('small', { class: 'seal open', title: 'This player\'s engine has no key: what goes between you is not encrypted' }, 'not encrypted');
  if (state === '2')
    return h('small', { class: 'seal changed',
      title: `${name}'s key changed, so the link to them is refused. If you know it is really them, type "/engine trust ${name}" in the chat to trust the new key.` },
      '⚠ key changed');
  return null;
}
// The link-quality bars and, once a ping has come back, its time, and
// "via server" while the engine reaches that user through the orbital
// server's relay. The seal's note shows with or without a link: a refused
// key keeps the link from ever forming.
function qualityBar(rtt, linked, name) {
  const q = quality(rtt);
  const bars = linked ? Math.ceil(q / 100) : 0;
  const el = h('span', { class: 'quality', title: linked ? `Link quality ${q}/500` : 'Establishing link..' });
  for (let i = 1; i <= 5; i++) el.append(h('i', { class: i <= bars ? 'on' : '' }));
  const seal = sealNote(name);
  if (!linked) return seal ? h('span', { class: 'linkq' }, el, seal) : el;
  return h('span', { class: 'linkq' }, el, h('small', { class: 'ping' }, rtt >= 0 ? `${rtt} ms` : 'no answer'),
    S.relayed.has(name) ? h('small', { class: 'via', title: 'No direct path to this player: the orbital server relays' }, 'via server') : null,
    seal);
}

// ---- state ----
const S = {
  link: null,
  view: 'loading',           // loading | signin | arena | messenger | diagnostics
  loggedIn: false,
  userName: '',
  stored: { user: '', password: '', auto: false },
  status: '',
  currentArena: '',
  lastArena: '',             // the arena to go back to from Messenger mode
  arenaPane: 'arenas',       // arenas | contacts: the Arena mode's two views
  userArenasAllowed: false,
  subArenas: new Map(),      // path -> {users, privates, password, max, description, user}
  below: new Map(),          // path -> users, for arenas further down than the sub-arenas
  walked: new Set(),         // arenas whose sub-arenas were asked for since entering
  relayed: new Set(),        // users reached through the server's relay
  unsealed: new Map(),       // name -> '0' not encrypted | '2' key changed; sealed links are not kept
  arenaUsers: new Map(),     // name -> {linked, rtt, hosting, players, consoles:{Microsoft,Nintendo,Sony}, macs:Set}
  favourites: [],
  favouriteCounts: new Map(),
  favouritePoll: 0,
  hostingIndex: 0,
  playersIndex: 0,
  contacts: new Map(),       // name -> {online, location, rtt, linked}
  pms: new Map(),            // name -> [{from, text, at, away}]
  unread: new Set(),
  pmWith: null,
  chatRoom: '',
  chatMembers: [],
  chatLines: [],
  admins: [],
  moderators: [],
  devices: new Map(),        // mac -> configured
  metrics: null,
  traffic: [],               // {t, out, in}, kept from page load
  framesAt: 0,               // when consoles last exchanged frames
  consoleReport: '',
  invites: [],               // {from, arena, text, away}
  awayPms: [],               // {from, text}: held by the engine while no interface was attached
};

function isModerator() {
  return S.admins.includes(S.userName) || S.moderators.includes(S.userName);
}
function roleOf(name) {
  if (S.admins.includes(name)) return 'admin';
  if (S.moderators.includes(name)) return 'moderator';
  return '';
}
// The orbital server ends every name of these lists with "/".
function splitList(s) { return String(s).split(/[,\s/]+/).filter(Boolean); }

function send(name, ...fields) { return S.link.send(name, ...fields); }

// ---- the dispatcher ----
const handlers = {
  QEV_CLIENT_STATUS: [2, f => { S.status = f[1]; renderHeader(); }],
  QEV_CLIENT_NOT_LOGGED_IN: [4, f => {
    S.loggedIn = false;
    S.stored = { user: f[1], password: f[2], auto: f[3] === '1' };
    $('signin-submit').disabled = false;
    showView('signin');
    if (S.stored.auto && S.stored.user && S.stored.password) signIn(S.stored.user, S.stored.password);
  }],
  QEV_CLIENT_AUTHENTICATION_FAILED: [1, () => {
    S.loggedIn = false;
    showView('signin');
    $('signin-error').textContent = text('ID_STATUS_AUTH_FAILED') || 'Sign-in failed. Check your name and password.';
    $('signin-submit').disabled = false;
  }],
  QEV_CLIENT_LOGGED_IN: [1, () => { S.loggedIn = true; }],
  QEV_CLIENT_USER_DATA: [2, f => {
    S.userName = f[1];
    S.loggedIn = true;
    // A typed password has done its work; it does not stay on the page.
    $('signin-password').value = '';
    try { S.favourites = JSON.parse(localStorage.getItem('qev.favourites.' + S.userName) || '[]'); } catch (e) { S.favourites = []; }
    S.lastArena = localStorage.getItem('qev.lastArena.' + S.userName) || '';
    renderHeader();
  }],
  QEV_CLIENT_CONNECTED_MESSENGER: [1, () => { S.loggedIn = true; if (['loading', 'signin', 'arena'].includes(S.view)) showView('messenger'); }],
  QEV_CLIENT_CONNECTED_ARENA: [1, () => { S.loggedIn = true; if (['loading', 'signin', 'messenger'].includes(S.view)) showView('arena'); }],
  QEV_CLIENT_VECTOR: [3, f => {
    S.currentArena = f[1];
    S.userArenasAllowed = f[2] === '1';
    S.subArenas.clear();
    S.below.clear();
    S.walked.clear();
    S.arenaUsers.clear();
    // The chat pane follows the arena: the engine moves the person between
    // arenas only, the chat room is the interface's to choose.
    send('QEV_CLIENT_CHATMODE', S.currentArena || 'General Chat');
    if (S.currentArena) {
      rememberArena(S.currentArena);
      walkBelow(S.currentArena);
      if (S.view !== 'diagnostics') showView('arena');
    } else if (S.view === 'arena') {
      showView('messenger');
    }
    renderArena();
  }],
  QEV_CLIENT_SUB_VECTOR: [6, f => addSubArena(f, false)],
  QEV_CLIENT_USER_SUB_VECTOR: [7, f => addSubArena(f, true)],
  QEV_CLIENT_SUB_VECTOR_UPDATE: [4, f => {
    const a = S.subArenas.get(f[1]);
    if (a) { a.users = num(f[2]); a.privates = num(f[3]); }
    else if (S.below.has(f[1])) S.below.set(f[1], num(f[2]));
    else return;
    renderArena();
  }],
  QEV_CLIENT_REMOVE_SUB_VECTOR: [2, f => { S.subArenas.delete(f[1]); S.below.delete(f[1]); renderArena(); }],
  QEV_CLIENT_SPECIFIC_COUNT: [4, f => { S.favouriteCounts.set(f[1], { users: num(f[2]), privates: num(f[3]) }); renderFavourites(); }],
  QEV_CLIENT_VECTOR_DISALLOWED: [3, f => {
    notice('Failed to join Arena..', `Qev failed to join the ${f[1]} Arena.\n\nThe reason given by the orbital server was:\n\n${f[2]}`);
  }],
  QEV_CLIENT_JOINS_VECTOR: [2, f => {
    if (!S.arenaUsers.has(f[1]))
      S.arenaUsers.set(f[1], { linked: false, rtt: 0, hosting: 0, players: 0, consoles: { Microsoft: 0, Nintendo: 0, Sony: 0 }, macs: new Set() });
    renderArenaUsers();
  }],
  QEV_CLIENT_LEAVES_VECTOR: [2, f => { S.arenaUsers.delete(f[1]); renderArenaUsers(); }],
  QEV_CLIENT_LINK_PATH: [3, f => {
    if (f[2] === '1') S.relayed.add(f[1]); else S.relayed.delete(f[1]);
    renderArenaUsers();
    renderContacts();
    renderOnlineContacts();
  }],
  QEV_CLIENT_LINK_SEAL: [3, f => {
    if (f[2] === '0' || f[2] === '2') S.unsealed.set(f[1], f[2]); else S.unsealed.delete(f[1]);
    renderArenaUsers();
    renderContacts();
    renderOnlineContacts();
  }],
  QEV_CLIENT_ARENA_PING: [-6, f => {
    const u = S.arenaUsers.get(f[1]);
    if (!u) return;
    u.linked = true;
    u.rtt = num(f[2]);
    u.hosting = num(f[3]);
    u.players = num(f[4]);
    renderArenaUsers();
  }],
  QEV_CLIENT_REMOTE_ARENA_DEVICE: [3, f => {
    const u = S.arenaUsers.get(f[1]);
    const fam = familyOf(f[2]);
    if (!u || u.macs.has(f[2])) return;
    u.macs.add(f[2]);
    if (fam && fam.vendor) u.consoles[fam.vendor]++;
    renderArenaUsers();
  }],
  QEV_CLIENT_ARENA_STATUS: [3, f => {
    S.hostingIndex = Math.max(0, num(f[1]) - 1);
    S.playersIndex = Math.max(0, num(f[2]) - 1);
    renderArenaStatus();
  }],
  QEV_CLIENT_ADMIN_PRIVILEGES: [2, f => { S.admins = splitList(f[1]); renderChatMembers(); renderArenaUsers(); }],
  QEV_CLIENT_MODERATOR_PRIVILEGES: [3, f => {
    if (f[1] === S.currentArena || (!f[1] && !S.currentArena)) {
      S.moderators = splitList(f[2]);
      renderChatMembers();
      renderArenaUsers();
    }
  }],
  // The engine sends the message as the third field; a longer form repeats
  // it after that.
  QEV_CLIENT_INVITE: [-4, f => receiveInvite(f[1], f[2], f[3], false)],
  // Held by the engine while no interface was attached, replayed in the
  // state report: shown as any other, marked as received while away.
  QEV_CLIENT_INVITE_BACKLOG: [-4, f => receiveInvite(f[1], f[2], f[3], true)],
  QEV_CLIENT_PM_BACKLOG: [3, f => receivePm(f[1], f[2], true)],
  QEV_CLIENT_ADD_CONTACT: [2, f => {
    if (!S.contacts.has(f[1])) S.contacts.set(f[1], { online: false, location: '', rtt: 0, linked: false });
    renderContacts();
  }],
  QEV_CLIENT_REMOVE_CONTACT: [2, f => { S.contacts.delete(f[1]); renderContacts(); }],
  QEV_CLIENT_CONTACT_ONLINE: [2, f => { contact(f[1]).online = true; renderContacts(); }],
  QEV_CLIENT_CONTACT_OFFLINE: [2, f => { const c = contact(f[1]); c.online = false; c.linked = false; renderContacts(); }],
  QEV_CLIENT_CONTACT_PING: [-5, f => {
    const c = contact(f[1]);
    c.location = f[2];
    c.rtt = num(f[3]);
    c.linked = true;
    renderContacts();
  }],
  QEV_CLIENT_PM: [3, f => receivePm(f[1], f[2])],
  QEV_CLIENT_ARENA_PM: [3, f => receivePm(f[1], f[2])],
  QEV_CLIENT_CHATMODE: [2, f => { S.chatRoom = f[1]; S.chatMembers = []; S.chatLines = []; renderChat(); }],
  QEV_CLIENT_JOINS_CHAT: [3, f => {
    if (f[1] !== S.chatRoom || S.chatMembers.includes(f[2])) return;
    S.chatMembers.push(f[2]);
    renderChatMembers();
  }],
  QEV_CLIENT_LEAVES_CHAT: [3, f => { S.chatMembers = S.chatMembers.filter(m => m !== f[2]); renderChatMembers(); }],
  QEV_CLIENT_CHAT: [4, f => chatLine(f[1], f[2], f[3])],
  QEV_CLIENT_CHAT2: [6, f => chatLine(f[1], f[2], f[3])],
  QEV_CLIENT_LOCAL_DEVICE: [2, f => { S.devices.set(f[1], true); renderDevices(); }],
  QEV_CLIENT_DHCP_SUCCESS: [2, f => { S.devices.set(f[1], true); renderDevices(); }],
  QEV_CLIENT_DHCP_FAILURE: [2, f => { S.devices.set(f[1], false); renderDevices(); }],
  QEV_CLIENT_METRICS: [-22, f => {
    S.metrics = f;
    const now = Date.now();
    S.traffic.push({ t: now, out: num(f[10]), in: num(f[11]) });
    const cutoff = now - PLOT_SECONDS * 1000;
    while (S.traffic.length && S.traffic[0].t < cutoff) S.traffic.shift();
    // Frames injected into or forwarded from the LAN, broadcast or directed.
    if (num(f[18]) + num(f[19]) + num(f[20]) + num(f[21]) > 0) S.framesAt = now;
    const canvas = $('traffic-plot');
    canvas.dataset.points = S.traffic.length;
    canvas.dataset.since = S.traffic[0].t;
    renderPlaying();
    renderMetrics();
  }],
  QEV_CLIENT_RELAY_METRICS: [3, f => {
    S.relayMetrics = f;
    renderMetrics();
  }],
  QEV_CLIENT_SEAL_METRICS: [7, f => {
    S.sealMetrics = f;
    renderMetrics();
  }],
  QEV_CLIENT_RELOAD: [1, () => location.reload()],
};

function onLine(fields) {
  const entry = handlers[fields[0]];
  if (!entry) return;
  const [count, fn] = entry;
  // A positive count must match exactly, a negative one is a minimum.
  if (count > 0 ? fields.length !== count : fields.length < -count) return;
  try { fn(fields); } catch (e) { console.error(fields[0], e); }
}

function onLinkState(state) {
  const banner = $('banner');
  banner.replaceChildren();
  banner.className = 'banner ' + state;
  if (state === 'attached') {
    banner.hidden = true;
  } else if (state === 'takenover') {
    banner.hidden = false;
    banner.append('Another Qev interface is using the engine now. ',
      h('button', { onclick: () => { resetSession(); S.link.start(); } }, 'Use it here'));
  } else {
    banner.hidden = false;
    banner.append(state === 'offline' ? 'Looking for the Qev engine..' : 'Reconnecting to the Qev engine..');
    resetSession();
  }
}

function resetSession() {
  // The status line belonged to the engine that went away.
  S.status = '';
  renderHeader();
  S.subArenas.clear();
  S.below.clear();
  S.walked.clear();
  S.arenaUsers.clear();
  S.contacts.clear();
  S.relayed.clear();
  S.unsealed.clear();
  S.chatMembers = [];
  S.devices.clear();
}

// ---- sign-in ----
function signIn(user, password) {
  $('signin-error').textContent = '';
  $('signin-submit').disabled = true;
  send('QEV_CLIENT_LOGIN', user, password);
  setTimeout(() => { $('signin-submit').disabled = false; }, 5000);
}

function setupSignIn() {
  $('signin-form').addEventListener('submit', async ev => {
    ev.preventDefault();
    const user = $('signin-user').value.trim();
    let password = $('signin-password').value;
    // The stored password is used but never put on the page.
    if (!password && user === S.stored.user) password = S.stored.password;
    if (!user) { $('signin-error').textContent = 'Enter your user name.'; return; }
    if ($('signin-remember').checked) {
      const body = new URLSearchParams({ qevUsername: user, qevAutoLogin: '1' });
      if ($('signin-password').value) body.set('qevPassword', $('signin-password').value);
      fetch('/connector/saveconfig', { method: 'POST', body }).catch(() => {});
    }
    signIn(user, password);
  });
}

// ---- views and modes ----
// A view only shows; the mode (in an arena or not) changes only where the
// person asks for it: the Messenger tab leaves the arena, asking first
// while consoles are playing, and the Arena tab goes back to the last
// arena. Until the engine's first state report the page shows neither the
// sign-in form nor anything of a session: it does not know yet which.
function showView(view) {
  if (!S.loggedIn && view !== 'signin' && view !== 'loading') view = 'signin';
  S.view = view;
  const working = view !== 'signin' && view !== 'loading';
  for (const v of ['loading', 'signin', 'arena', 'messenger', 'diagnostics']) {
    $('view-' + v).hidden = v !== view;
    const tab = $('tab-' + v);
    if (tab) tab.setAttribute('aria-selected', String(v === view));
  }
  $('chat').hidden = !working;
  $('tabs').hidden = !working;
  if (view === 'signin') {
    $('signin-user').value = S.stored.user || $('signin-user').value;
    $('signin-password').placeholder = S.stored.password ? 'Stored password' : 'Password';
  }
  if (view === 'arena' && !S.currentArena) enterArena(returnArena());
  placePm();
  renderAll();
}

// The Messenger tab: Messenger mode is outside the arenas.
function switchToMessenger() {
  if (!S.currentArena) return showView('messenger');
  leaveArenaThen(() => {
    // Left as far as the page is concerned: the Arena tab, pressed before
    // the engine's answer, enters the arena again after it.
    S.currentArena = '';
    showView('messenger');
    send('QEV_CLIENT_VECTOR', '', '');
  });
}

function consolesPlaying() { return S.framesAt > 0 && Date.now() - S.framesAt < PLAYING_MS; }

// Runs fn, which takes the person out of the current arena, at once when
// nothing is lost by it, and only after a yes while consoles are playing.
function leaveArenaThen(fn) {
  if (!S.currentArena || !consolesPlaying()) return fn();
  modal('Leave the arena?', [h('p', {},
    `Consoles are exchanging frames over Qev in ${S.currentArena} right now. Leaving the arena stops their game.`)],
    [['Leave the arena', fn]]);
}

// The arena Messenger mode returns to; one's own private arena closes when
// one leaves it, so its parent stands in for it.
function returnArena() {
  const own = '/' + S.userName;
  const path = S.lastArena && S.userName && S.lastArena.endsWith(own) ? parentOf(S.lastArena) : S.lastArena;
  return path || 'Arena';
}
function rememberArena(path) {
  S.lastArena = path;
  if (S.userName) localStorage.setItem('qev.lastArena.' + S.userName, path);
}

function renderAll() {
  renderHeader();
  renderArena();
  renderContacts();
  renderMessengerReturn();
  renderChat();
  renderDevices();
  renderMetrics();
  renderInvites();
}

function renderHeader() {
  $('status').textContent = S.status;
  $('me').textContent = S.loggedIn ? S.userName : '';
  $('signout').hidden = !S.loggedIn;
  $('tab-messenger').classList.toggle('flash', S.unread.size > 0);
}

function renderPlaying() {
  $('playing').hidden = !(S.currentArena && consolesPlaying());
}

// ---- arena mode ----
// The sub-arenas of the current arena become tiles; arenas further down
// only add their users to the tile above them. Every normal arena below is
// asked for its own sub-arenas, once per arena entered.
function addSubArena(f, user) {
  const path = f[1];
  if (!S.currentArena || !path.startsWith(S.currentArena + '/')) return;  // an answer for an arena left since
  if (parentOf(path) === S.currentArena) {
    if (!S.subArenas.has(path))
      S.subArenas.set(path, { users: num(f[2]), privates: num(f[3]), password: f[4] === '1', max: num(f[5]), description: user ? f[6] : '', user });
  } else {
    S.below.set(path, num(f[2]));
  }
  if (!user) walkBelow(path);
  renderArena();
}

function walkBelow(path) {
  if (S.walked.has(path) || S.walked.size >= WALK_LIMIT) return;
  S.walked.add(path);
  send('QEV_CLIENT_GET_VECTORS', path);
}

// The users of an arena and of every arena below it; null while unknown.
function usersFrom(path, own) {
  let total = own < 0 ? null : own;
  for (const [p, n] of S.below)
    if (n >= 0 && p.startsWith(path + '/')) total = (total || 0) + n;
  return total;
}

function enterArena(path, password) { send('QEV_CLIENT_VECTOR', path, password || ''); }
// Entering another arena, as the person asked.
function goToArena(path) {
  if (path === S.currentArena) return;
  leaveArenaThen(() => enterArena(path));
}

function renderArena() {
  if (S.view !== 'arena') return;
  const crumbs = $('crumbs');
  crumbs.replaceChildren();
  const parts = S.currentArena ? S.currentArena.split('/') : [];
  parts.forEach((p, i) => {
    const path = parts.slice(0, i + 1).join('/');
    if (i) crumbs.append(h('span', { class: 'sep' }, '›'));
    crumbs.append(i === parts.length - 1
      ? h('strong', {}, p)
      : h('button', { class: 'link', onclick: () => goToArena(path) }, p));
  });
  const fav = S.favourites.includes(S.currentArena);
  $('fav-toggle').textContent = fav ? '★ Favourite' : '☆ Add to favourites';
  $('fav-toggle').disabled = !S.currentArena || (!fav && S.favourites.length >= MAX_FAVOURITES);
  $('create-arena-open').hidden = !S.userArenasAllowed;

  const normal = h('div', { class: 'grid' });
  const privates = h('div', { class: 'list' });
  for (const [path, a] of [...S.subArenas].sort((x, y) => x[0].localeCompare(y[0]))) {
    const users = usersFrom(path, a.users);
    if (!a.user) {
      normal.append(h('button', { class: 'arena-card', 'data-arena': path, onclick: () => goToArena(path), title: 'Enter this Arena' },
        tile(lastPart(path)),
        h('span', { class: 'name' }, lastPart(path)),
        h('span', { class: 'counts' }, `${counted(users, 'user')} · ${counted(a.privates, 'private arena')}`)));
    } else {
      const who = a.max ? `${users === null ? '?' : users}/${a.max} users` : counted(users, 'user');
      privates.append(h('div', { class: 'row' },
        h('span', { class: 'lock' }, a.password ? '🔒' : '🔓'),
        h('span', { class: 'grow' }, h('strong', {}, lastPart(path)), h('br'),
          h('small', {}, `Private arena with ${who}. '${a.description || 'No description'}'`)),
        h('button', { onclick: () => leaveArenaThen(() => a.password ? askPassword(path) : enterArena(path)) }, 'Enter')));
    }
  }
  $('subarenas').replaceChildren(normal.childElementCount ? normal : h('p', { class: 'hint' }, S.currentArena ? 'No further arenas below this one.' : 'Entering the arena..'));
  $('privatearenas').replaceChildren(privates.childElementCount ? privates : h('p', { class: 'hint' }, 'No user arenas here.'));
  for (const pane of ['arenas', 'contacts']) {
    $('arena-pane-' + pane).hidden = S.arenaPane !== pane;
    $('arena-show-' + pane).setAttribute('aria-pressed', String(S.arenaPane === pane));
  }
  renderPlaying();
  renderArenaStatus();
  renderArenaUsers();
  renderFavourites();
  renderOnlineContacts();
}

function askPassword(path) {
  const input = h('input', { type: 'password', id: 'join-password', autocomplete: 'off', placeholder: 'Arena password' });
  modal(`Join ${lastPart(path)}`, [h('p', {}, 'This arena is protected by a password.'), input],
    [['Join', () => enterArena(path, input.value)]]);
  input.focus();
}

function renderArenaStatus() {
  const hosting = $('status-hosting'), players = $('status-players');
  if (!hosting.childElementCount) {
    HOSTING.forEach((t, i) => hosting.append(h('option', { value: i + 1 }, t)));
    PLAYERS.forEach((t, i) => players.append(h('option', { value: i + 1 }, t)));
  }
  hosting.value = String(S.hostingIndex + 1);
  players.value = String(S.playersIndex + 1);
}

function renderArenaUsers() {
  if (S.view !== 'arena') return;
  const list = $('arena-users');
  list.replaceChildren();
  $('arena-user-count').textContent = S.arenaUsers.size ? `(${S.arenaUsers.size})` : '';
  for (const [name, u] of [...S.arenaUsers].sort((x, y) => x[0].localeCompare(y[0]))) {
    const consoles = u.players || u.macs.size
      ? `${u.consoles.Microsoft} Microsoft · ${u.consoles.Nintendo} Nintendo · ${u.consoles.Sony} Sony — ${counted(u.players, 'player')}`
      : (u.linked ? 'Linked' : 'Establishing link..');
    const hosting = u.hosting >= 2 ? h('span', { class: 'badge host' }, u.hosting === 3 ? 'dedicated host' : 'hosting') : null;
    const actions = [h('button', { title: 'Private message this user', onclick: () => openPm(name) }, 'Message')];
    if (isModerator() && name !== S.userName) {
      actions.push(h('button', { class: 'danger', title: 'Kick this user (moderators only)', onclick: () => confirmDo(`Kick ${name} from this arena?`, () => send('QEV_CLIENT_ARENA_KICK', name)) }, 'Kick'));
      actions.push(h('button', { class: 'danger', title: 'Ban this user (moderators only)', onclick: () => confirmDo(`Ban ${name} from this arena?`, () => send('QEV_CLIENT_ARENA_BAN', name)) }, 'Ban'));
    }
    list.append(h('li', { class: 'row user', 'data-user': name },
      qualityBar(u.rtt, u.linked, name),
      h('span', { class: 'grow' }, h('strong', {}, name), hosting, h('br'), h('small', {}, consoles)),
      h('span', { class: 'actions' }, actions)));
  }
  if (!S.arenaUsers.size) list.append(h('li', { class: 'hint' }, 'Nobody else is here yet.'));
}

function toggleFavourite() {
  const path = S.currentArena;
  if (!path) return;
  if (S.favourites.includes(path)) S.favourites = S.favourites.filter(p => p !== path);
  else if (S.favourites.length < MAX_FAVOURITES) S.favourites.push(path);
  localStorage.setItem('qev.favourites.' + S.userName, JSON.stringify(S.favourites));
  renderArena();
}

function renderFavourites() {
  const list = $('favourites');
  if (!list) return;
  list.replaceChildren();
  for (const path of S.favourites) {
    const c = S.favouriteCounts.get(path);
    list.append(h('li', { class: 'row' }, tile(lastPart(path), true),
      h('span', { class: 'grow' }, lastPart(path), h('br'), h('small', {}, c ? `${counted(c.users, 'user')} · ${c.privates < 0 ? '?' : c.privates} private` : '…')),
      h('button', { onclick: () => goToArena(path) }, 'Enter'),
      h('button', { class: 'icon', title: 'Delete favourite', onclick: () => {
        S.favourites = S.favourites.filter(p => p !== path);
        localStorage.setItem('qev.favourites.' + S.userName, JSON.stringify(S.favourites));
        renderArena();
      } }, '✕')));
  }
  if (!S.favourites.length) list.append(h('li', { class: 'hint' }, 'Star an arena to keep it here.'));
}

function setupArena() {
  $('fav-toggle').addEventListener('click', toggleFavourite);
  $('arena-up').addEventListener('click', () => {
    const i = S.currentArena.lastIndexOf('/');
    if (i > 0) goToArena(S.currentArena.slice(0, i));
  });
  $('arena-home').addEventListener('click', () => goToArena('Arena'));
  for (const pane of ['arenas', 'contacts'])
    $('arena-show-' + pane).addEventListener('click', () => { S.arenaPane = pane; renderArena(); });
  $('status-set').addEventListener('click', () => send('QEV_CLIENT_ARENA_STATUS', $('status-hosting').value, $('status-players').value));
  $('create-arena-open').addEventListener('click', () => {
    const players = h('select', { id: 'create-players' }, h('option', { value: 0 }, 'Unlimited'),
      [2, 3, 4, 5, 6, 7, 8, 10, 12, 16].map(n => h('option', { value: n }, `${n} players`)));
    const description = h('input', { id: 'create-description', maxlength: 60, placeholder: 'Description' });
    const password = h('input', { id: 'create-password', type: 'password', autocomplete: 'new-password', placeholder: 'Password (optional)' });
    modal('Create a user arena', [h('label', {}, 'Players ', players), description, password], [['Create', () => {
      // ";" cannot travel inside a field of the orbital line.
      const clean = s => s.replace(/;/g, '\u0002');
      send('QEV_CLIENT_CREATE_VECTOR', players.value, clean(description.value), clean(password.value));
    }]]);
  });
  // Favourite counts, one favourite a second.
  setInterval(() => {
    if (!S.loggedIn || !S.favourites.length) return;
    S.favouritePoll = (S.favouritePoll + 1) % S.favourites.length;
    send('QEV_CLIENT_SPECIFIC_COUNT', S.favourites[S.favouritePoll]);
  }, 1000);
}

// ---- invitations and what came while away ----
function receiveInvite(from, arena, t, away) {
  if (S.invites.length >= 15) return;
  S.invites.push({ from, arena, text: t, away });
  renderInvites();
}

// Toasts: one per sender of private messages held while no interface was
// attached, then the invitations.
function renderInvites() {
  const box = $('invites');
  box.replaceChildren();
  const senders = [...new Set(S.awayPms.map(m => m.from))];
  for (const from of senders) {
    const mine = S.awayPms.filter(m => m.from === from);
    const drop = () => { S.awayPms = S.awayPms.filter(m => m.from !== from); renderInvites(); };
    box.append(h('div', { class: 'toast away', role: 'alert', 'data-away-pm': from },
      h('strong', {}, `${from} wrote to you while you were away`), h('br'),
      h('q', {}, mine[mine.length - 1].text),
      mine.length > 1 ? h('small', {}, `and ${mine.length - 1} more`) : null,
      h('div', {},
        h('button', { onclick: () => { drop(); openPm(from); } }, 'Read'),
        h('button', { class: 'secondary', onclick: drop }, 'Dismiss'))));
  }
  for (const inv of S.invites) {
    const drop = () => { S.invites = S.invites.filter(x => x !== inv); renderInvites(); };
    box.append(h('div', { class: 'toast' + (inv.away ? ' away' : ''), role: 'alert' },
      h('strong', {}, inv.away ? `${inv.from} invited you while you were away` : `${inv.from} invites you`), h('br'),
      h('span', {}, `to play in ${inv.arena}`), inv.text ? h('p', {}, inv.text) : null,
      h('button', { onclick: () => leaveArenaThen(() => { drop(); enterArena(inv.arena); }) }, 'Join'),
      h('button', { class: 'secondary', onclick: drop }, 'Dismiss')));
  }
}

// ---- messenger mode ----
function contact(name) {
  if (!S.contacts.has(name)) S.contacts.set(name, { online: false, location: '', rtt: 0, linked: false });
  return S.contacts.get(name);
}

function inArenaText(c) { return c.location && c.location.includes('/') ? `In ${c.location}` : (c.online ? 'Online' : 'Offline'); }
function sortedContacts() { return [...S.contacts].sort((x, y) => x[0].localeCompare(y[0])); }

function renderContacts() {
  renderOnlineContacts();
  if (S.view !== 'messenger') return;
  const online = $('contacts-online'), offline = $('contacts-offline');
  online.replaceChildren();
  offline.replaceChildren();
  for (const [name, c] of sortedContacts()) {
    const row = h('li', { class: 'row contact' + (c.online ? ' online' : ''), 'data-contact': name },
      c.online ? qualityBar(c.rtt, c.linked, name) : h('span', { class: 'dot' }),
      h('span', { class: 'grow' }, h('strong', {}, name), S.unread.has(name) ? h('span', { class: 'badge' }, 'new') : null, h('br'), h('small', {}, inArenaText(c))),
      h('span', { class: 'actions' },
        h('button', { onclick: () => openPm(name) }, 'Message'),
        c.online && c.location && c.location.includes('/') ? h('button', { onclick: () => goToArena(c.location) }, 'Follow') : null,
        h('button', { class: 'icon danger', title: 'Delete contact', onclick: () => confirmDo(`Delete ${name} from your contacts?`, () => send('QEV_CLIENT_REMOVE_CONTACT', name)) }, '✕')));
    (c.online ? online : offline).append(row);
  }
  if (!online.childElementCount) online.append(h('li', { class: 'hint' }, 'No contact is online.'));
  if (!offline.childElementCount) offline.append(h('li', { class: 'hint' }, 'Nobody offline.'));
  renderPm();
}

// Arena mode's view of the contacts who are online: follow them, invite
// them here, write to them, all without leaving the arena by accident.
function renderOnlineContacts() {
  if (S.view !== 'arena' || S.arenaPane !== 'contacts') return;
  const list = $('arena-contacts');
  list.replaceChildren();
  for (const [name, c] of sortedContacts()) {
    if (!c.online) continue;
    const elsewhere = c.location && c.location.includes('/') && c.location !== S.currentArena;
    list.append(h('li', { class: 'row contact online', 'data-online-contact': name },
      qualityBar(c.rtt, c.linked, name),
      h('span', { class: 'grow' }, h('strong', {}, name), S.unread.has(name) ? h('span', { class: 'badge' }, 'new') : null, h('br'), h('small', {}, inArenaText(c))),
      h('span', { class: 'actions' },
        h('button', { onclick: () => openPm(name) }, 'Message'),
        elsewhere ? h('button', { onclick: () => goToArena(c.location) }, 'Follow') : null,
        S.currentArena ? h('button', { onclick: () => confirmDo(`Invite ${name} to play in ${S.currentArena}?`, () => send('QEV_CLIENT_INVITE', name, S.currentArena, '')) }, 'Invite') : null)));
  }
  if (!list.childElementCount)
    list.append(h('li', { class: 'hint' }, 'None of your contacts is online. When they are, you see here where they play, from any arena.'));
}

function renderMessengerReturn() {
  if (S.view !== 'messenger') return;
  const back = returnArena();
  $('messenger-return').hidden = !S.lastArena;
  $('messenger-return-button').textContent = `Back to ${lastPart(back)}`;
  $('messenger-return-button').title = `Enter ${back} again`;
}

function setupMessenger() {
  $('add-contact-form').addEventListener('submit', ev => {
    ev.preventDefault();
    const name = $('add-contact-name').value.trim();
    if (name) send('QEV_CLIENT_ADD_CONTACT', name);
    $('add-contact-name').value = '';
  });
  $('messenger-return-button').addEventListener('click', () => showView('arena'));
  $('pm-close').addEventListener('click', () => { S.pmWith = null; renderPm(); });
  $('pm-form').addEventListener('submit', ev => {
    ev.preventDefault();
    const input = $('pm-input');
    const t = input.value.trim();
    if (!t || !S.pmWith) return;
    const cmd = S.arenaUsers.has(S.pmWith) && !S.contacts.has(S.pmWith) ? 'QEV_CLIENT_ARENA_PM' : 'QEV_CLIENT_PM';
    for (const piece of pieces(t)) {
      send(cmd, S.pmWith, piece);
      pmHistory(S.pmWith).push({ from: S.userName, text: piece, at: new Date() });
    }
    input.value = '';
    renderPm();
  });
}

function pmHistory(name) {
  if (!S.pms.has(name)) S.pms.set(name, []);
  return S.pms.get(name);
}

// A message held by the engine while no interface was attached has no
// time of its own; it is marked as received while away instead.
function receivePm(from, t, away) {
  pmHistory(from).push({ from, text: t, at: away ? null : new Date(), away });
  if (away) {
    S.awayPms.push({ from, text: t });
    renderInvites();
  }
  if (S.pmWith !== from || S.view === 'diagnostics') S.unread.add(from);
  renderHeader();
  renderContacts();
  renderPm();
}

// The conversation opens beside the current view: in Arena mode it stays
// in the arena, from Diagnostics it goes to the view of the current mode.
function openPm(name) {
  S.pmWith = name;
  S.unread.delete(name);
  if (S.view !== 'arena' && S.view !== 'messenger') showView(S.currentArena ? 'arena' : 'messenger');
  placePm();
  renderHeader();
  renderContacts();
  renderPm();
  $('pm-input').focus();
}

function placePm() {
  const slot = $(S.view === 'arena' ? 'arena-pm-slot' : 'messenger-pm-slot');
  if ($('pm').parentElement !== slot) slot.prepend($('pm'));
}

function renderPm() {
  const pane = $('pm');
  pane.hidden = !S.pmWith;
  if (!S.pmWith) return;
  $('pm-title').textContent = `Private messages with ${S.pmWith}`;
  const log = $('pm-log');
  log.replaceChildren(...pmHistory(S.pmWith).map(m =>
    h('div', { class: 'msg' + (m.from === S.userName ? ' mine' : '') + (m.away ? ' away' : '') },
      m.away ? h('span', { class: 'away-tag' }, 'while you were away') : h('time', {}, clock(m.at)),
      h('b', {}, m.from), ' ', m.text)));
  log.scrollTop = log.scrollHeight;
}

// ---- chat ----
// A long text goes out in pieces the engine passes whole.
function pieces(t) {
  const out = [];
  for (let i = 0; i < t.length; i += CHAT_PIECE) out.push(t.slice(i, i + CHAT_PIECE));
  return out;
}

function chatLine(room, user, t) {
  if (user === ENGINE_USER && (t.startsWith('* Engine Consoles *') || t.startsWith('Failure:') || t.startsWith('-----'))) {
    S.consoleReport = (t.startsWith('* Engine') ? '' : S.consoleReport + '\n') + t;
    renderDevices();
  }
  if (room !== S.chatRoom && user !== ENGINE_USER) return;
  S.chatLines.push({ user, text: t, at: new Date() });
  if (S.chatLines.length > 500) S.chatLines.shift();
  renderChatLines();
}

function renderChat() {
  $('chat-room').textContent = S.chatRoom || 'Chat';
  renderChatMembers();
  renderChatLines();
}

function renderChatMembers() {
  const list = $('chat-members');
  list.replaceChildren(...[...S.chatMembers].sort((a, b) => a.localeCompare(b)).map(m => {
    const role = roleOf(m);
    return h('li', { class: role }, m, role ? h('span', { class: 'badge ' + role }, role) : null);
  }));
  $('chat-count').textContent = S.chatMembers.length ? `${S.chatMembers.length} here` : '';
}

function renderChatLines() {
  const log = $('chat-log');
  const atEnd = log.scrollHeight - log.scrollTop - log.clientHeight < 40;
  log.replaceChildren(...S.chatLines.map(l =>
    h('div', { class: 'msg' + (l.user === S.userName ? ' mine' : '') + (l.user === ENGINE_USER ? ' engine' : '') },
      h('time', {}, clock(l.at)), h('b', { class: roleOf(l.user) }, l.user), ' ', l.text)));
  if (atEnd) log.scrollTop = log.scrollHeight;
}

function setupChat() {
  $('chat-form').addEventListener('submit', ev => {
    ev.preventDefault();
    const t = $('chat-input').value;
    if (!t.trim()) return;
    for (const piece of pieces(t)) send('QEV_CLIENT_CHAT', piece);
    $('chat-input').value = '';
  });
}

// ---- diagnostics ----
function renderDevices() {
  if (S.view !== 'diagnostics') return;
  const list = $('devices');
  list.replaceChildren();
  for (const [mac, ok] of S.devices) {
    const fam = familyOf(mac);
    list.append(h('li', { class: 'row device ' + (ok ? 'ok' : 'failed'), 'data-mac': mac },
      h('span', { class: 'state' }, ok ? '✔' : '✖'),
      h('span', { class: 'grow' }, h('strong', {}, mac.match(/.{2}/g).join(':')), h('br'),
        h('small', {}, fam ? (ok ? fam.ok : fam.failed) : (ok ? 'Unknown console, configured' : 'Unknown console, failed to configure')))));
  }
  if (!S.devices.size) list.append(h('li', { class: 'hint' }, 'No console seen yet. Switch a console on and start a LAN game.'));
  const failed = [...S.devices.values()].some(v => !v);
  $('console-report-open').hidden = !failed;
  $('console-report').hidden = !S.consoleReport;
  $('console-report').textContent = S.consoleReport;
}

function renderMetrics() {
  if (S.view !== 'diagnostics') return;
  const f = S.metrics;
  const set = (id, v) => { $(id).textContent = v; };
  if (!f) return;
  set('m-orb', f[1] || 'Unknown');
  set('m-public', `${f[3] || 'Unknown'}:${f[4]}`);
  set('m-reachable', f[2] || 'Unknown');
  set('m-adapter', f[8] || 'None');
  set('m-locked', f[9] === '1' ? 'Yes' : 'No');
  set('m-tech', f.length > 22 && f[22] ? 'SSID: ' + f[22] : f[16]);
  set('m-engine', `${f[10]} / ${f[11]} B/s`);
  set('m-chat', `${f[12]} / ${f[13]} B/s`);
  set('m-orbtraffic', `${f[14]} / ${f[15]} B/s`);
  set('m-broadcast', `${num(f[19])} / ${num(f[18])} frames`);
  set('m-direct', `${num(f[21])} / ${num(f[20])} frames`);
  if (S.relayMetrics) set('m-relayed', `${num(S.relayMetrics[1])} / ${num(S.relayMetrics[2])} datagrams`);
  if (S.sealMetrics) {
    const m = S.sealMetrics;
    set('m-sealed', `${num(m[1])} / ${num(m[2])} players`);
    set('m-refused', `${num(m[3])} forged, ${num(m[4])} replayed, ${num(m[5])} stale, ${num(m[6])} in the clear`);
  }
  set('m-version', f[5]);
  set('m-platform', f[6]);
  plot();
}

function plot() {
  const canvas = $('traffic-plot');
  const ctx = canvas.getContext('2d');
  const w = canvas.width = canvas.clientWidth * devicePixelRatio;
  const hgt = canvas.height = canvas.clientHeight * devicePixelRatio;
  ctx.clearRect(0, 0, w, hgt);
  const now = Date.now();
  const max = Math.max(1024, ...S.traffic.map(p => Math.max(p.out, p.in)));
  ctx.strokeStyle = getComputedStyle(canvas).getPropertyValue('--grid') || '#ddd';
  ctx.lineWidth = 1;
  for (let i = 1; i < 4; i++) { ctx.beginPath(); ctx.moveTo(0, hgt * i / 4); ctx.lineTo(w, hgt * i / 4); ctx.stroke(); }
  const series = [['out', '#2f6fd6'], ['in', '#e0741c']];
  for (const [key, colour] of series) {
    ctx.strokeStyle = colour;
    ctx.lineWidth = 2 * devicePixelRatio;
    ctx.beginPath();
    S.traffic.forEach((p, i) => {
      const x = w - (now - p.t) / (PLOT_SECONDS * 1000) * w;
      const y = hgt - p[key] / max * (hgt - 4) - 2;
      if (i) ctx.lineTo(x, y); else ctx.moveTo(x, y);
    });
    ctx.stroke();
  }
  $('plot-scale').textContent = `peak ${Math.round(max / 1024 * 10) / 10} KiB/s · last ${PLOT_SECONDS / 60} minutes`;
}

// The metrics are asked for every second from page load, whatever the view:
// the traffic plot shows the history when Diagnostics opens, and the
// frame counters tell whether consoles are playing.
function setupDiagnostics() {
  setInterval(() => { if (S.link.sessionId !== null) send('QEV_CLIENT_GET_METRICS'); }, 1000);
  $('console-report-open').addEventListener('click', () => send('QEV_CLIENT_CHAT', '/engine consoles'));
}

// ---- dialogs ----
function modal(title, body, buttons) {
  const dlg = $('dialog');
  dlg.replaceChildren(h('form', { method: 'dialog' },
    h('h2', {}, title), ...body,
    h('menu', {}, ...buttons.map(([label, fn]) => h('button', { value: label, onclick: () => setTimeout(fn) }, label)),
      h('button', { value: 'cancel', class: 'secondary' }, 'Cancel'))));
  dlg.showModal();
}
function confirmDo(question, fn) { modal('Please confirm', [h('p', {}, question)], [['OK', fn]]); }
function notice(title, message) {
  const dlg = $('dialog');
  dlg.replaceChildren(h('form', { method: 'dialog' }, h('h2', {}, title), h('p', { class: 'pre' }, message),
    h('menu', {}, h('button', { value: 'ok' }, 'OK'))));
  dlg.showModal();
}

// ---- start ----
function start() {
  $('version').textContent = 'Web UI ' + version.toFixed(1);
  $('tab-arena').addEventListener('click', () => showView('arena'));
  $('tab-messenger').addEventListener('click', switchToMessenger);
  $('tab-diagnostics').addEventListener('click', () => showView('diagnostics'));
  $('signout').addEventListener('click', () => confirmDo('Sign out of Qev? The engine restarts.', () => send('QEV_CLIENT_LOGOUT', '')));
  setupSignIn();
  setupArena();
  setupMessenger();
  setupChat();
  setupDiagnostics();
  S.link = new EngineLink({ line: onLine, state: onLinkState, signedIn: () => S.loggedIn });
  // A page that goes away lets the engine go, so that the engine holds
  // messages for the next interface; one restored from the cache attaches
  // again.
  window.addEventListener('pagehide', () => S.link.leave());
  window.addEventListener('pageshow', ev => { if (ev.persisted) { resetSession(); S.link.start(); } });
  S.link.start();
  showView('loading');
}

document.addEventListener('DOMContentLoaded', start);
