'use strict';
// The browser's link to the engine: it attaches as the engine's one user
// interface, collects the engine's UI lines by long polling, and sends UI
// commands. It survives engine restarts: a refused or failed poll makes it
// attach again once the engine answers. The engine lets go of its interface
// when another interface takes over, which only the person can undo, but
// also when it shuts down or restarts and when it loses its orbital
// session; those are told apart by the engine going away, or by the
// engine no longer being signed in although this page was.

class EngineLink {
  constructor(handlers) {
    this.handlers = handlers;  // { line(fields), state(name, detail), signedIn() }
    this.sessionId = null;
    this.takenOver = false;
    this.running = false;
    this.retryDelay = 500;
    this.watch = null;       // the restart watch after a detach
    this.generation = 0;     // one loop runs; an older one ends at its next turn
  }

  start() {
    if (this.running) return;
    this.running = true;
    this.takenOver = false;
    this.watch = null;
    this.loop(++this.generation);
  }

  stop() { this.running = false; }

  // The page goes away: the engine no longer has an interface, and holds
  // private messages and invitations until the next one attaches. A poll
  // left waiting would never be read, so the lines queued for it would be
  // lost.
  leave() {
    const attached = this.running && this.sessionId !== null;
    this.running = false;
    this.sessionId = null;
    if (attached) navigator.sendBeacon('/connector/detach');
  }

  async attach() {
    const r = await fetch('/connector/attach', { cache: 'no-store' });
    if (!r.ok) throw new Error('attach ' + r.status);
    this.sessionId = parseInt(await r.text(), 10);
    this.handlers.state('attached');
    // The engine replays its whole state as ordinary lines.
    this.send('QEV_CLIENT_CAPS', '03');
    this.send('QEV_CLIENT_GETSTATE', '');
  }

  async loop(generation) {
    while (this.running && generation === this.generation) {
      try {
        if (this.sessionId === null) await this.attach();
        const r = await fetch('/connector/poll?sessionid=' + this.sessionId, { cache: 'no-store' });
        if (r.status !== 200) {
          // The engine restarted or another tab attached: attach again.
          this.sessionId = null;
          this.handlers.state('reattaching');
          await sleep(this.retryDelay);
          continue;
        }
        this.retryDelay = 500;
        const text = await r.text();
        for (const line of text.split('\u0001')) {
          if (line.length) this.dispatch(line);
          if (!this.running) break;
        }
      } catch (e) {
        // The engine is not reachable (restarting, or gone).
        this.sessionId = null;
        this.handlers.state('offline');
        await sleep(this.retryDelay);
        this.retryDelay = Math.min(this.retryDelay * 2, 4000);
      }
    }
  }

  dispatch(line) {
    const fields = parseLine(line);
    if (!fields) return;
    if (fields[0] === 'QEV_CLIENT_DETACH') {
      // Another interface may have attached; do not fight it for the engine.
      this.takenOver = true;
      this.running = false;
      this.sessionId = null;
      this.handlers.state('takenover');
      this.watchForRestart();
      return;
    }
    this.handlers.line(fields);
  }

  // After a detach: another interface leaves the engine running and signed
  // in; anything else means nobody holds the engine, and the page attaches
  // again.
  async watchForRestart() {
    const watch = this.watch = {};
    const wasSignedIn = this.handlers.signedIn ? this.handlers.signedIn() : false;
    for (let round = 0; this.watch === watch && !this.running; round++) {
      let released = false;
      try {
        const r = await fetch('/api/v1/getstatus', { cache: 'no-store' });
        released = wasSignedIn && r.ok && (await r.text()).includes('connectedToOrb:false');
      } catch (e) {
        released = true;  // the engine went away
      }
      if (released) {
        if (this.watch === watch && !this.running) {
          this.handlers.state('reattaching');
          this.start();
        }
        return;
      }
      await sleep(round < 40 ? 250 : 1000);
    }
  }

  // Sends one UI command; the fields travel separated by TAB, so ";" is
  // an ordinary character in them.
  async send(name, ...fields) {
    if (this.sessionId === null) return false;
    const body = new URLSearchParams();
    body.set('sessionid', String(this.sessionId));
    body.set('command', [name, ...fields.map(f => String(f).replace(/[\t\r\n]/g, ' '))].join('\t'));
    try {
      const r = await fetch('/connector/command', { method: 'POST', body, cache: 'no-store' });
      return r.ok;
    } catch (e) {
      return false;
    }
  }
}

// A UI line's fields: every field is followed by ";", so the piece after
// the last ";" is dropped. A line without ";" carries nothing.
function parseLine(line) {
  if (line.indexOf(';') < 0) return null;
  const parts = line.split(';');
  parts.pop();
  return parts;
}

function sleep(ms) { return new Promise(resolve => setTimeout(resolve, ms)); }
