// The page in a real headless chromium, driving the real quorel and brannix against the
// reference server. Everything goes through the page; files are compared by MD5 on disk.
// Environment: QUOREL_BIN, BRANNIX_BIN, TRANSFER_SERVER_BIN, PAGE_DIR; E2E_SHOTS (screenshots and
// logs, default a folder under the temporary directory).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  CHROMIUM, CHROMIUM_FLAGS, Child, SlowRelay, freePort, makeFile, md5, scratchDir, sleep, treeMd5,
} from './support.mjs';

const MiB = 1024 * 1024;
const haveChromium = fs.existsSync(CHROMIUM);
if (!haveChromium) console.log(`# chromium is missing (${CHROMIUM}): the browser tests are skipped; scripts/setup.sh installs it`);
const skip = haveChromium ? false : 'chromium is missing';

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};

let root, src, shots, server, relay, programs = [], context, page, pageUrl, serverUrl, quorelPort, brannixPort;
let shotCount = 0;
// Every process a test started, ended ones too: their logs are kept and checked at the end.
const started = [];
// The commands the page sent over WebSocket, by the program's port.
const sentTo = new Map();

// The commands named `name` the page sent to the program on `port`.
function sentCommands(port, name) {
  return (sentTo.get(String(port)) || []).filter((command) => command.name === name);
}

function spawn(name, file, args, extraEnv) {
  const child = new Child(name, file, args, extraEnv);
  started.push(child);
  return child;
}

async function shot(name) {
  shotCount += 1;
  const file = path.join(shots, `${String(shotCount).padStart(2, '0')}-${name}.png`);
  await page.screenshot({ path: file, fullPage: true });
}

function programEnv(name) {
  const home = path.join(root, `home-${name}`);
  const runtime = path.join(home, 'run');
  fs.mkdirSync(runtime, { recursive: true, mode: 0o700 });
  return {
    QT_QPA_PLATFORM: 'offscreen', HOME: home, XDG_RUNTIME_DIR: runtime,
    XDG_CONFIG_HOME: path.join(home, 'config'), XDG_DATA_HOME: path.join(home, 'data'),
  };
}

function startProgram(name, port) {
  return spawn(name, env(`${name.toUpperCase()}_BIN`), [`port=${port}`, `--allow-origin=${serverUrl}`], programEnv(name));
}

function startPrograms() {
  programs = [startProgram('quorel', quorelPort), startProgram('brannix', brannixPort)];
}

// The newest row of an item in a list, found by its shown name.
function row(list, name) {
  const exact = new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);
  return page.locator(`#${list} li.item`).filter({ has: page.locator('.item-name', { hasText: exact }) }).last();
}

// Waits until the item is in one of `states`; an item that fails ends the wait with its error text.
async function waitItem(list, name, states, timeout = 60000) {
  await page.waitForFunction(([listId, itemName, wanted]) => {
    for (const li of [...document.querySelectorAll(`#${listId} li.item`)].reverse()) {
      if (li.querySelector('.item-name').textContent !== itemName) continue;
      if (li.dataset.state === 'error' && !wanted.includes('error')) {
        throw new Error(`${itemName}: ${li.querySelector('.item-error').textContent}`);
      }
      return wanted.includes(li.dataset.state);
    }
    return false;
  }, [list, name, states], { timeout, polling: 100 });
}

async function percentOf(list, name) {
  return Number(await row(list, name).locator('[role=progressbar]').getAttribute('aria-valuenow'));
}

async function waitPercent(list, name, atLeast, timeout = 30000) {
  const start = Date.now();
  while (Date.now() - start < timeout) {
    if ((await percentOf(list, name)) >= atLeast) return;
    await sleep(100);
  }
  throw new Error(`${name} did not reach ${atLeast}%`);
}

async function typePath(file, kind) {
  await page.fill('#typed-path', file);
  await page.click(kind === 'folder' ? '#typed-add-folder' : '#typed-add-file');
}

async function setField(selector, value) {
  await page.fill(selector, String(value));
  await page.press(selector, 'Tab');
}

async function downloadFromServer(name, kind) {
  await page.click('#refresh-list');
  const button = page.getByRole('button', { name: `Download ${kind} ${name}`, exact: true });
  await button.waitFor();
  await page.waitForFunction((label) => {
    const b = [...document.querySelectorAll('#server-table button')].find((x) => x.getAttribute('aria-label') === label);
    return b && !b.disabled;
  }, `Download ${kind} ${name}`, { polling: 100, timeout: 20000 });
  await button.click();
}

before(async () => {
  if (!haveChromium) return;
  const { chromium } = await import('playwright-core').catch(() => {
    throw new Error('playwright-core is not installed in tests/e2e: run scripts/setup.sh');
  });
  root = scratchDir('page-e2e');
  src = path.join(root, 'src');
  shots = process.env.E2E_SHOTS || path.join(root, 'shots');
  fs.mkdirSync(shots, { recursive: true });

  server = spawn('transfer_server', env('TRANSFER_SERVER_BIN'),
    ['--data', path.join(root, 'data'), '--page', env('PAGE_DIR'), '--port', '0'], {});
  const serverPort = await server.port();
  serverUrl = `http://127.0.0.1:${serverPort}`;
  relay = new SlowRelay(serverPort);
  const relayPort = await relay.listen();
  quorelPort = await freePort();
  brannixPort = await freePort();
  pageUrl = `${serverUrl}/?quorel=${quorelPort}&brannix=${brannixPort}&retry=500`;

  context = await chromium.launchPersistentContext(path.join(root, 'chromium-profile'), {
    executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS, viewport: { width: 1280, height: 900 },
  });
  page = context.pages()[0] || await context.newPage();
  page.on('websocket', (ws) => {
    const port = new URL(ws.url()).port;
    if (!sentTo.has(port)) sentTo.set(port, []);
    ws.on('framesent', ({ payload }) => {
      try {
        sentTo.get(port).push(JSON.parse(payload));
      } catch (e) {
        // Not a command.
      }
    });
  });
  // The page asks before it goes away while transfers run; the tests leave.
  page.on('dialog', (dialog) => dialog.type() === 'beforeunload' ? dialog.accept() : dialog.dismiss());
  // quorel posts its blocks through the relay, so that a test can slow uploads down.
  await page.route('**/config', async (route) => {
    const answer = await route.fetch();
    const cfg = await answer.json();
    cfg.uploadUrl = cfg.uploadUrl.replace(`:${serverPort}/`, `:${relayPort}/`);
    await route.fulfill({ response: answer, json: cfg });
  });
});

after(async () => {
  if (!haveChromium) return;
  await context?.close();
  await relay?.close();
  for (const [i, child] of started.entries()) {
    await child.stop();
    fs.writeFileSync(path.join(shots, `${child.name}-${i}.log`), child.output);
  }
  console.log(`# screenshots and logs: ${shots}`);
  const reported = started.filter((c) => c.sanitizerReport()).map((c) => c.name);
  assert.deepEqual(reported, [], `sanitizer reports in ${reported.join(', ')}`);
});

test('a program that is not running is named with the command that starts it', { skip }, async () => {
  await page.goto(pageUrl);
  await page.waitForSelector('#quorel-status[data-state="down"]');
  await page.waitForSelector('#brannix-status[data-state="down"]');
  const text = await page.textContent('#quorel-status');
  assert.match(text, /quorel is not running/);
  assert.ok(text.includes(`quorel port=${quorelPort} --allow-origin=${serverUrl}`), text);
  assert.ok(await page.isDisabled('#add-files'));
  await shot('programs-not-running');

  // Started later, both are found without a reload.
  startPrograms();
  await page.waitForSelector('#quorel-status[data-state="ready"]', { timeout: 20000 });
  await page.waitForSelector('#brannix-status[data-state="ready"]', { timeout: 20000 });
  assert.ok(!(await page.isDisabled('#add-files')));
  await shot('programs-running');
});

test('a 20 MiB file and a folder tree go up and come back byte for byte', { skip }, async () => {
  const big = path.join(src, 'big.bin');
  makeFile(big, 20 * MiB);
  const tree = path.join(src, 'tree');
  makeFile(path.join(tree, 'a.txt'), 1000);
  makeFile(path.join(tree, 'sub', 'b.bin'), 300 * 1024);
  makeFile(path.join(tree, 'sub', 'deeper', 'c_d.bin'), 3 * MiB + 17);
  makeFile(path.join(tree, 'sub', 'empty.txt'), 0);

  // By keyboard: Enter in the path box adds a file.
  await page.focus('#typed-path');
  await page.keyboard.type(big);
  await page.keyboard.press('Enter');
  await waitItem('upload-list', 'big.bin', ['complete']);
  await typePath(tree, 'folder');
  await waitItem('upload-list', 'tree', ['complete']);
  assert.match(await row('upload-list', 'tree').textContent(), /4 of 4 files sent/);
  assert.equal(await percentOf('upload-list', 'big.bin'), 100);
  await shot('uploads-complete');

  const downloads = path.join(root, 'downloads');
  fs.mkdirSync(downloads);
  await setField('#download-folder', downloads);
  await downloadFromServer('big.bin', 'file');
  await downloadFromServer('tree', 'folder');
  await waitItem('download-list', 'big.bin', ['complete']);
  await waitItem('download-list', 'tree', ['complete']);
  await shot('downloads-complete');

  assert.equal(md5(path.join(downloads, 'big.bin')), md5(big));
  assert.deepEqual(treeMd5(path.join(downloads, 'tree')), treeMd5(tree));

  // The file's MD5 goes up with its blocks, and the MD5 the server checked reaches brannix with
  // the file's download and with each file of the folder's.
  assert.ok(sentCommands(quorelPort, 'post_file').some((c) => c.pathLoc === big && c.fields?.md5 === md5(big)));
  assert.equal(sentCommands(brannixPort, 'down_file').find((c) => c.nameLoc === 'big.bin')?.md5, md5(big));
  const folder = sentCommands(brannixPort, 'init_folder').find((c) => c.nameLoc === 'tree');
  assert.deepEqual(Object.fromEntries(folder.files.map((f) => [f.pathRel, f.md5])), treeMd5(tree));
});

test('an upload and a download pause and resume', { skip }, async () => {
  const file = path.join(src, 'paused.bin');
  makeFile(file, 6 * MiB + 5);
  relay.rate = 1.5 * MiB;
  await typePath(file, 'file');
  await waitItem('upload-list', 'paused.bin', ['uploading']);
  await waitPercent('upload-list', 'paused.bin', 10);
  await row('upload-list', 'paused.bin').getByRole('button', { name: 'Pause paused.bin' }).click();
  await waitItem('upload-list', 'paused.bin', ['paused']);
  const held = await percentOf('upload-list', 'paused.bin');
  await sleep(1200);
  assert.equal(await percentOf('upload-list', 'paused.bin'), held);
  await shot('upload-paused');
  await row('upload-list', 'paused.bin').getByRole('button', { name: 'Resume paused.bin' }).click();
  await waitItem('upload-list', 'paused.bin', ['uploading', 'complete']);
  relay.rate = 0;
  await waitItem('upload-list', 'paused.bin', ['complete']);

  await setField('#speed-limit', 1024);
  const downloads = path.join(root, 'downloads-paused');
  fs.mkdirSync(downloads);
  await setField('#download-folder', downloads);
  await downloadFromServer('paused.bin', 'file');
  await waitPercent('download-list', 'paused.bin', 10);
  await row('download-list', 'paused.bin').getByRole('button', { name: 'Pause paused.bin' }).click();
  await waitItem('download-list', 'paused.bin', ['paused']);
  await shot('download-paused');
  await setField('#speed-limit', 0);
  await row('download-list', 'paused.bin').getByRole('button', { name: 'Resume paused.bin' }).click();
  await waitItem('download-list', 'paused.bin', ['complete']);
  assert.equal(md5(path.join(downloads, 'paused.bin')), md5(file));
});

// One transfer per program runs at each reload; the page stops them as it leaves and resumes
// them when it is back.
async function reloadAndResume(uploadName, downloadName) {
  await waitPercent('upload-list', uploadName, 10);
  await waitPercent('download-list', downloadName, 10);
  await shot(`before-reload-${uploadName}`);
  // The limit is read by downloads that start later: the resumed one runs at full speed.
  await setField('#speed-limit', 0);
  await page.reload();
  await waitItem('upload-list', uploadName, ['uploading', 'complete']);
  await waitItem('download-list', downloadName, ['downloading', 'complete']);
  await shot(`after-reload-${uploadName}`);
  relay.rate = 0;
  await waitItem('upload-list', uploadName, ['complete']);
  await waitItem('download-list', downloadName, ['complete']);
}

test('a reload in the middle of uploads and downloads resumes them', { skip }, async () => {
  const file = path.join(src, 'reloaded.bin');
  makeFile(file, 6 * MiB + 3);
  const tree = path.join(src, 'tree2');
  for (const name of ['x.bin', 'y/z.bin', 'y/w.bin']) makeFile(path.join(tree, name), 4 * MiB + name.length);
  const downloads = path.join(root, 'downloads-reload');
  fs.mkdirSync(downloads);
  await setField('#download-folder', downloads);
  await setField('#speed-limit', 1024);

  relay.rate = 1 * MiB;
  await typePath(file, 'file');
  await downloadFromServer('paused.bin', 'file');
  await reloadAndResume('reloaded.bin', 'paused.bin');
  assert.equal(await page.inputValue('#download-folder'), downloads);
  assert.equal(md5(path.join(downloads, 'paused.bin')), md5(path.join(src, 'paused.bin')));

  relay.rate = 1 * MiB;
  await setField('#speed-limit', 256);
  await typePath(tree, 'folder');
  await downloadFromServer('tree', 'folder');
  await waitItem('upload-list', 'tree2', ['uploading']);
  await reloadAndResume('tree2', 'tree');
  assert.deepEqual(treeMd5(path.join(downloads, 'tree')), treeMd5(path.join(src, 'tree')));

  await downloadFromServer('reloaded.bin', 'file');
  await downloadFromServer('tree2', 'folder');
  await waitItem('download-list', 'reloaded.bin', ['complete']);
  await waitItem('download-list', 'tree2', ['complete']);
  assert.equal(md5(path.join(downloads, 'reloaded.bin')), md5(file));
  assert.deepEqual(treeMd5(path.join(downloads, 'tree2')), treeMd5(tree));
});

// Lines "<kind> <id> started" / "<kind> <id> ended" of a program's log: the ids that had a second
// worker start while the first still ran.
function idsRunTwice(log, kind) {
  const running = new Set();
  const twice = new Set();
  for (const [, id, what] of log.matchAll(new RegExp(`^${kind} (\\S+) (started|ended)$`, 'gm'))) {
    if (what === 'ended') running.delete(id);
    else if (running.has(id)) twice.add(id);
    else running.add(id);
  }
  return [...twice];
}

// How many times quorel handed a running upload to the connection that named it.
function handedUploads() {
  return (programs[0].output.match(/^upload \S+ already runs: handed to the connection that named it$/gm) || []).length;
}

test('several transfers at once survive a reload whose stops never reach the programs', { skip }, async () => {
  const file = path.join(src, 'multi.bin');
  makeFile(file, 6 * MiB + 11);
  const tree = path.join(src, 'multi-tree');
  for (const name of ['p.bin', 'q/r.bin', 'q/s.bin']) makeFile(path.join(tree, name), 3 * MiB + name.length);
  const downloads = path.join(root, 'downloads-multi');
  fs.mkdirSync(downloads);
  await setField('#download-folder', downloads);
  // Slow enough that nothing ends while the page reloads.
  await setField('#speed-limit', 512);
  relay.rate = 256 * 1024;
  await typePath(file, 'file');
  await typePath(tree, 'folder');
  await downloadFromServer('paused.bin', 'file');
  await downloadFromServer('tree', 'folder');
  await waitPercent('upload-list', 'multi.bin', 5);
  // The folder in its upload stage (its hash stage counts percent too).
  await waitItem('upload-list', 'multi-tree', ['uploading']);
  await waitPercent('upload-list', 'multi-tree', 5);
  await waitPercent('download-list', 'paused.bin', 5);
  await waitPercent('download-list', 'tree', 5);
  await shot('several-before-reload');

  // The leaving page's stops are lost, as when its connection breaks first.
  const handedBefore = handedUploads();
  await page.evaluate(() => { WebSocket.prototype.send = function lost() {}; });
  await page.reload();
  // The uploads stay slow until the new page has taken both back: one that ended in between
  // would report to the page that left.
  const deadline = Date.now() + 60000;
  while (handedUploads() < handedBefore + 2) {
    assert.ok(Date.now() < deadline, 'the reloaded page did not take both uploads back');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  relay.rate = 0;
  for (const [list, name] of [['upload-list', 'multi.bin'], ['upload-list', 'multi-tree'],
    ['download-list', 'paused.bin'], ['download-list', 'tree']]) {
    await waitItem(list, name, ['complete'], 90000);
  }
  await shot('several-after-reload');
  assert.equal(md5(path.join(downloads, 'paused.bin')), md5(path.join(src, 'paused.bin')));
  assert.deepEqual(treeMd5(path.join(downloads, 'tree')), treeMd5(path.join(src, 'tree')));

  await setField('#speed-limit', 0);
  await downloadFromServer('multi.bin', 'file');
  await downloadFromServer('multi-tree', 'folder');
  await waitItem('download-list', 'multi.bin', ['complete']);
  await waitItem('download-list', 'multi-tree', ['complete']);
  assert.equal(md5(path.join(downloads, 'multi.bin')), md5(file));
  assert.deepEqual(treeMd5(path.join(downloads, 'multi-tree')), treeMd5(tree));
  assert.deepEqual(idsRunTwice(programs[0].output, 'upload'), []);
  assert.deepEqual(idsRunTwice(programs[1].output, 'download'), []);
  assert.match(programs[0].output, /^upload \S+ already runs: handed to the connection that named it$/m);
  assert.match(programs[1].output, /^download \S+ already runs: handed to the connection that named it$/m);
});

test('a download cut off by the end of brannix goes on when brannix is back', { skip }, async () => {
  const downloads = path.join(root, 'downloads-restart');
  fs.mkdirSync(downloads);
  await setField('#download-folder', downloads);
  await setField('#speed-limit', 2048);
  await downloadFromServer('reloaded.bin', 'file');
  await waitPercent('download-list', 'reloaded.bin', 10);
  const brannix = programs[1];
  brannix.proc.kill('SIGKILL');
  await brannix.exited;
  await page.waitForSelector('#brannix-status[data-state="down"]');
  await waitItem('download-list', 'reloaded.bin', ['waiting']);
  await shot('brannix-gone');

  programs[1] = startProgram('brannix', brannixPort);
  await page.waitForSelector('#brannix-status[data-state="ready"]', { timeout: 20000 });
  await setField('#speed-limit', 0);
  await waitItem('download-list', 'reloaded.bin', ['complete']);
  assert.equal(md5(path.join(downloads, 'reloaded.bin')), md5(path.join(src, 'reloaded.bin')));
});

test('one URL and a list of URLs download into the chosen folder', { skip }, async () => {
  const downloads = path.join(root, 'downloads-urls');
  fs.mkdirSync(downloads);
  await setField('#download-folder', downloads);
  await page.fill('#one-url', `${serverUrl}/files/paused.bin`);
  await page.click('#url-form button[type=submit]');
  // A URL listed twice is fetched once.
  await page.fill('#url-list',
    `${serverUrl}/files/paused.bin\n\n${serverUrl}/files/reloaded.bin\n${serverUrl}/files/paused.bin\n`);
  await page.fill('#url-list-name', 'two-urls');
  await page.click('#urls-form button[type=submit]');
  await waitItem('download-list', 'paused.bin', ['complete']);
  await waitItem('download-list', 'two-urls', ['complete']);
  assert.match(await row('download-list', 'two-urls').textContent(), /2 of 2 files downloaded, 1 repeat skipped/);
  await shot('urls-complete');
  assert.equal(md5(path.join(downloads, 'paused.bin')), md5(path.join(src, 'paused.bin')));
  assert.deepEqual(treeMd5(path.join(downloads, 'two-urls')), {
    'paused.bin': md5(path.join(src, 'paused.bin')),
    'reloaded.bin': md5(path.join(src, 'reloaded.bin')),
  });
});

// Distinct files whose names are the same once cleaned for the disk ("a b.txt" and "ab.txt") all
// come back, the later one numbered, and the page says so.
test('a folder whose file names meet comes back whole', { skip }, async () => {
  const tree = path.join(src, 'meet');
  const sizes = { 'a b.txt': 3000, 'ab.txt': 2000, 'q?.txt': 1500, 'q.txt': 1000 };
  for (const [name, size] of Object.entries(sizes)) makeFile(path.join(tree, name), size);
  await typePath(tree, 'folder');
  await waitItem('upload-list', 'meet', ['complete']);
  const downloads = path.join(root, 'downloads-meet');
  fs.mkdirSync(downloads);
  await setField('#download-folder', downloads);
  await setField('#speed-limit', 0);
  await downloadFromServer('meet', 'folder');
  await waitItem('download-list', 'meet', ['complete']);
  const summary = row('download-list', 'meet').locator('.item-detail');
  assert.equal(await summary.textContent(), '4 of 4 files downloaded (2 renamed: names met)');
  assert.match(await summary.getAttribute('title'), /the later ones got \(1\), \(2\), … before their extension/);
  await shot('names-met');
  // Largest first: the larger file of each pair keeps the name.
  assert.deepEqual(treeMd5(path.join(downloads, 'meet')), {
    'ab.txt': md5(path.join(tree, 'a b.txt')),
    'ab(1).txt': md5(path.join(tree, 'ab.txt')),
    'q.txt': md5(path.join(tree, 'q?.txt')),
    'q(1).txt': md5(path.join(tree, 'q.txt')),
  });
});

test('failures are told in words', { skip }, async () => {
  await page.fill('#one-url', `${serverUrl}/files/missing.bin`);
  await page.click('#url-form button[type=submit]');
  await waitItem('download-list', 'missing.bin', ['error']);
  const error = await row('download-list', 'missing.bin').locator('.item-error').textContent();
  assert.match(error, /could not be checked.*\(brannix code 8\)/);

  await typePath(path.join(src, 'no-such-file.bin'), 'file');
  await page.waitForFunction(() => /found no readable file/.test(document.getElementById('typed-path-note').textContent),
    null, { timeout: 10000 });
  await typePath(path.join(src, 'no-such-folder'), 'folder');
  await page.waitForFunction(() => /found no folder/.test(document.getElementById('typed-path-note').textContent),
    null, { timeout: 10000 });
  await shot('errors');

  await page.click('#download-clear');
  assert.deepEqual(await page.$$eval('#download-list li.item', (items) => items.map((li) => li.dataset.state)), ['error']);
});

test('at 200% zoom nothing runs off the side', { skip }, async () => {
  await page.setViewportSize({ width: 640, height: 900 });
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  await shot('zoom-200');
  await page.setViewportSize({ width: 1280, height: 900 });
  assert.ok(overflow <= 0, `the page is ${overflow}px wider than the window`);
});
