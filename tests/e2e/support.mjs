// What the browser tests need around the page: the real programs and server as child
// processes, a throttling relay, scratch files, MD5s and screenshots.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
export const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

export function scratchDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `${prefix}-`));
}

// A file of `size` bytes that differ from block to block, so a misplaced block changes the MD5.
export function makeFile(file, size) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const fd = fs.openSync(file, 'w');
  const chunk = Buffer.alloc(1 << 20);
  let seed = size ^ file.length;
  for (let written = 0; written < size; written += chunk.length) {
    for (let i = 0; i < chunk.length; i += 4) {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      chunk.writeUInt32LE(seed, i);
    }
    fs.writeSync(fd, chunk, 0, Math.min(chunk.length, size - written));
  }
  fs.closeSync(fd);
}

export function md5(file) {
  const hash = crypto.createHash('md5');
  const fd = fs.openSync(file, 'r');
  const buf = Buffer.alloc(1 << 20);
  let n;
  while ((n = fs.readSync(fd, buf, 0, buf.length, null)) > 0) hash.update(buf.subarray(0, n));
  fs.closeSync(fd);
  return hash.digest('hex');
}

// Relative path -> MD5 of every regular file below `dir`.
export function treeMd5(dir) {
  const out = {};
  const walk = (d, rel) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const r = rel ? `${rel}/${e.name}` : e.name;
      if (e.isDirectory()) walk(path.join(d, e.name), r);
      else if (e.isFile()) out[r] = md5(path.join(d, e.name));
    }
  };
  walk(dir, '');
  return out;
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// A child process whose output is kept (printed when a test fails) and which is killed at the end.
export class Child {
  constructor(name, file, args, env) {
    this.name = name;
    this.output = '';
    this.proc = spawn(file, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    const keep = (d) => {
      this.output = (this.output + d.toString()).slice(-200000);
    };
    this.proc.stdout.on('data', keep);
    this.proc.stderr.on('data', keep);
    this.exited = new Promise((resolve) => this.proc.once('exit', (code, signal) => resolve({ code, signal })));
  }

  // Resolves with the number printed as "port=N".
  async port(timeoutMs = 20000) {
    const start = Date.now();
    while (Date.now() - start < timeoutMs) {
      const m = /port=(\d+)/.exec(this.output);
      if (m) return Number(m[1]);
      if (this.proc.exitCode !== null) break;
      await sleep(50);
    }
    throw new Error(`${this.name} printed no port:\n${this.output}`);
  }

  async stop() {
    if (this.proc.exitCode !== null || this.proc.signalCode !== null) return;
    this.proc.kill('SIGTERM');
    const timer = setTimeout(() => this.proc.kill('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(timer);
  }

  // Sanitizer builds: a report anywhere in the output fails the run.
  sanitizerReport() {
    return /ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:|WARNING: ThreadSanitizer/.test(this.output);
  }
}

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

export async function waitPortOpen(port, timeoutMs = 20000) {
  const start = Date.now();
  while (Date.now() - start < timeoutMs) {
    const open = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1');
      s.once('connect', () => { s.destroy(); resolve(true); });
      s.once('error', () => resolve(false));
    });
    if (open) return;
    await sleep(100);
  }
  throw new Error(`nothing listens on ${port}`);
}

// A TCP relay to `target` whose client-to-server direction moves at most `rate` bytes a second
// (0: no limit); answers come back unthrottled. Slows quorel's block posts down.
export class SlowRelay {
  constructor(target) {
    this.rate = 0;
    this.m_sockets = new Set();
    this.m_server = net.createServer((client) => this.relay(client, target));
  }

  listen() {
    return new Promise((resolve) => this.m_server.listen(0, '127.0.0.1', () => resolve(this.m_server.address().port)));
  }

  relay(client, target) {
    const upstream = net.connect(target, '127.0.0.1');
    for (const s of [client, upstream]) {
      this.m_sockets.add(s);
      s.on('close', () => this.m_sockets.delete(s));
      s.on('error', () => { client.destroy(); upstream.destroy(); });
    }
    client.on('end', () => upstream.end());
    upstream.on('end', () => client.end());
    upstream.pipe(client);
    client.on('data', (chunk) => {
      upstream.write(chunk);
      if (this.rate <= 0) return;
      client.pause();
      setTimeout(() => client.resume(), (chunk.length * 1000) / this.rate);
    });
  }

  close() {
    for (const s of this.m_sockets) s.destroy();
    return new Promise((resolve) => this.m_server.close(() => resolve()));
  }
}
