// A plain UI over UDP, for tests that need a second person at another
// engine: every line read on standard input goes to the engine's UI port
// as one datagram, every datagram the engine sends comes out on standard
// output as one JSON string per line (UI lines may hold any character).
// It is started inside the engine's network namespace, so 127.0.0.1 is
// that engine.
//
// Usage: node udp_ui_peer.mjs [PORT]   (default 34522)

import dgram from 'node:dgram';
import readline from 'node:readline';

const port = Number(process.argv[2] || 34522);
const socket = dgram.createSocket('udp4');

socket.on('message', msg => process.stdout.write(JSON.stringify(msg.toString('utf8')) + '\n'));
socket.on('error', e => { console.error('udp_ui_peer: ' + e.message); process.exit(1); });

socket.bind(0, '127.0.0.1', () => {
  const input = readline.createInterface({ input: process.stdin });
  input.on('line', line => socket.send(Buffer.from(line, 'utf8'), port, '127.0.0.1'));
  input.on('close', () => socket.close());
});
