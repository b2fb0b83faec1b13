'use strict';
// The settings page: every setting the engine offers, grouped, and saved in
// one go. The engine says when the new settings need a restart; the page
// then waits for it to come back. The account password is never shown: the
// field stays empty and is sent only when something is typed into it.
// A setting the engine keeps but nothing reads is not offered here; the
// page sends only the fields it shows, so such a value stays as it is.

const GROUPS = [
  ['Account', [
    ['qevUsername', 'User name', 'text'],
    ['qevPassword', 'New password (leave empty to keep the stored one)', 'password'],
    ['qevAutoLogin', 'Sign in automatically', 'bool'],
  ]],
  ['User interface', [
    ['qevWebUI', 'Use the web interface instead of the desktop program', 'bool'],
    ['qevLaunchUI', 'Open the interface when the engine starts', 'bool'],
    ['qevUI', 'Desktop interface program', 'text'],
    ['qevUIClose', 'Shut the engine down when the interface closes', 'bool'],
    ['qevAutoOpenChat', 'Open the chat when entering an arena', 'bool'],
    ['qevLanguage', 'Language', 'language'],
    ['qevCodepage', 'Code page for Asian character sets', 'number'],
    ['qevHTTPPassword', 'Web interface password (empty: none)', 'secret'],
    ['qevWebUIPort', 'Web interface port', 'number'],
    ['qevAcceptRemote', 'Accept interfaces on other computers', 'bool',
      'Browsers on other computers are answered only when a web interface password is set; this computer works without one.'],
  ]],
  ['Network', [
    ['qevConfigHost', 'Configuration host (HOST[:PORT] of your qevOrbital, web service port 8080; empty: the built-in service)', 'text'],
    ['qevAdapter', 'Network adapter', 'adapter'],
    ['qevPort', 'UDP port for players (0: any)', 'number'],
    ['qevPAT', 'Port address translation', 'bool'],
    ['qevProxyAutoDetect', 'Detect the proxy server', 'bool'],
    ['qevProxyServer', 'Proxy server', 'text'],
    ['qevProxyPort', 'Proxy port', 'number'],
    ['qevPSPMode', 'PSP mode (follow the wireless network)', 'bool'],
  ]],
  ['Console addresses', [
    ['qevDHCPAssignPS2', 'Assign addresses to PS2 consoles', 'bool'],
    ['qevDHCPAssignPS3', 'Assign addresses to PS3 consoles', 'bool'],
    ['qevDHCPAssignPS4', 'Assign addresses to PS4 consoles', 'bool'],
    ['qevDHCPAssignGamecube', 'Assign addresses to GameCube consoles', 'bool'],
    ['qevDHCPAssignWii', 'Assign addresses to Wii consoles', 'bool'],
    ['qevDHCPAssignWiiU', 'Assign addresses to Wii U consoles', 'bool'],
    ['qevDHCPAssignXBoxOne', 'Assign addresses to Xbox One consoles', 'bool'],
    ['qevDHCPAssignSwitch', 'Assign addresses to Switch consoles', 'bool'],
    ['qevDHCPAssignXBoxHomeBrew', 'Assign addresses to Xbox consoles (homebrew)', 'bool'],
    ['qevDHCPAssignXBox360HomeBrew', 'Assign addresses to Xbox 360 consoles (homebrew)', 'bool'],
    ['qevEnableXBoxHomeBrew', 'Enable Xbox homebrew', 'bool'],
    ['qevEnableXBox360HomeBrew', 'Enable Xbox 360 homebrew', 'bool'],
  ]],
  ['Power', [
    ['qevDisableSleep', 'Keep the computer awake while the engine runs', 'bool'],
    ['qevTimeout', 'Shut the engine down after N minutes with no interface attached and no console traffic (0 = never)', 'number'],
  ]],
];

function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) if (v !== null && v !== undefined && v !== false) e.setAttribute(k, v === true ? '' : v);
  for (const c of children) if (c !== null && c !== undefined) e.append(c instanceof Node ? c : document.createTextNode(String(c)));
  return e;
}

function field(key, label, kind, settings, hint) {
  const labelled = labelledInput(key, label, kind, settings);
  if (!hint) return labelled;
  return el('div', { class: 'field' }, labelled, el('small', { class: 'hint', id: key + '-hint' }, hint));
}

function labelledInput(key, label, kind, settings) {
  const value = settings[key];
  let input;
  if (kind === 'bool') {
    input = el('input', { type: 'checkbox', name: key, id: key, checked: String(value) === '1' });
    return el('label', { class: 'check' }, input, ' ' + label);
  }
  if (kind === 'adapter' || kind === 'language') {
    const list = (kind === 'adapter' ? window.adapter_list : window.language_list) || {};
    input = el('select', { name: key, id: key });
    if (kind === 'adapter') input.append(el('option', { value: '' }, 'Choose automatically'));
    for (const [k, v] of Object.entries(list)) input.append(el('option', { value: k }, kind === 'adapter' ? `${v} (${k})` : v));
    if (value !== undefined && ![...input.options].some(o => o.value === String(value)))
      input.append(el('option', { value: String(value) }, String(value)));
    input.value = value === undefined ? '' : String(value);
  } else {
    const type = kind === 'number' ? 'number' : (kind === 'password' || kind === 'secret' ? 'password' : 'text');
    input = el('input', { type, name: key, id: key, autocomplete: kind === 'password' ? 'new-password' : 'off' });
    // The account password never comes from the engine and is never shown.
    input.value = kind === 'password' || value === undefined ? '' : String(value);
  }
  return el('label', {}, label, input);
}

function build() {
  const settings = window.engine_settings || {};
  const form = document.getElementById('settings');
  for (const [title, fields] of GROUPS) {
    const box = el('fieldset', { class: 'card' }, el('legend', {}, title));
    for (const [key, label, kind, hint] of fields)
      if (key in settings || kind === 'password') box.append(field(key, label, kind, settings, hint));
    form.append(box);
  }
  form.append(el('div', { class: 'bar' }, el('button', { type: 'submit', id: 'save' }, 'Save settings'), el('span', { id: 'saved', role: 'status' })));
  form.addEventListener('submit', save);
}

// Remote access without a web password would let every browser on the
// network drive the engine: such settings are not sent.
function refusal(form) {
  const remote = form.elements.qevAcceptRemote, password = form.elements.qevHTTPPassword;
  if (remote && remote.checked && password && !password.value)
    return 'Not saved: set a web interface password before accepting interfaces on other computers.';
  return '';
}

async function save(ev) {
  ev.preventDefault();
  const form = ev.target;
  const saved = document.getElementById('saved');
  const refused = refusal(form);
  saved.classList.toggle('error', !!refused);
  if (refused) {
    saved.textContent = refused;
    form.elements.qevHTTPPassword.focus();
    return;
  }
  const body = new URLSearchParams();
  for (const e of form.elements) {
    if (!e.name) continue;
    if (e.type === 'checkbox') body.set(e.name, e.checked ? '1' : '0');
    else if (e.name === 'qevPassword') { if (e.value) body.set(e.name, e.value); }
    else body.set(e.name, e.value);
  }
  saved.textContent = 'Saving..';
  try {
    const r = await fetch('connector/saveconfig', { method: 'POST', body, cache: 'no-store' });
    const answer = (await r.text()).trim();
    if (!r.ok) {
      // The engine refused the settings and says why; nothing was saved.
      saved.classList.add('error');
      saved.textContent = 'Not saved: ' + (answer || 'the engine refused these settings.');
      return;
    }
    form.elements.qevPassword && (form.elements.qevPassword.value = '');
    if (answer === 'RESTART') {
      saved.textContent = 'Saved. The engine restarts for the new settings..';
      await waitForEngine();
      saved.textContent = 'Saved. The engine has restarted.';
    } else {
      saved.textContent = 'Saved.';
    }
  } catch (e) {
    saved.textContent = 'The engine did not answer; nothing was saved.';
  }
}

// Waits until the engine has gone and answers again.
async function waitForEngine() {
  const banner = document.getElementById('banner');
  banner.hidden = false;
  banner.textContent = 'Waiting for the Qev engine to restart..';
  await new Promise(r => setTimeout(r, 1500));
  for (;;) {
    try {
      const r = await fetch('api/v1/isalive', { cache: 'no-store' });
      if (r.ok) break;
    } catch (e) { /* still restarting */ }
    await new Promise(r => setTimeout(r, 1000));
  }
  banner.hidden = true;
}

document.addEventListener('DOMContentLoaded', build);
