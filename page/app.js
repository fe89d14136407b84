// Wires the page: the two programs' connections, the lists, the server's list and the forms.
// Query parameters (for other ports): ?quorel=PORT&brannix=PORT&retry=MILLISECONDS
import { Channel } from './Channel.js';
import { DownloadList } from './DownloadList.js';
import { PageStore } from './PageStore.js';
import { ServerApi } from './ServerApi.js';
import { UploadList } from './UploadList.js';
import { formatSize } from './texts.js';

const params = new URLSearchParams(location.search);
const PROGRAMS = {
  quorel: { port: Number(params.get('quorel')) || 9100, defaultPort: 9100 },
  brannix: { port: Number(params.get('brannix')) || 9700, defaultPort: 9700 },
};
const RETRY_MS = Number(params.get('retry')) || 3000;

const $ = (id) => document.getElementById(id);
const store = new PageStore();
const saved = store.load();
const settings = { folder: '', speedLimitKiB: 0, ...saved.settings };
const server = new ServerApi();

const channels = {
  quorel: new Channel(`ws://127.0.0.1:${PROGRAMS.quorel.port}`, RETRY_MS),
  brannix: new Channel(`ws://127.0.0.1:${PROGRAMS.brannix.port}`, RETRY_MS),
};

let completedUploads = -1;

function save() {
  store.save({ uploads: uploads.items, downloads: downloads.items, settings });
}

function listChanged() {
  save();
  // A finished upload is new on the server: its list is read again.
  const done = uploads.items.filter((it) => it.state === 'complete').length;
  if (completedUploads >= 0 && done !== completedUploads) refreshServerList();
  completedUploads = done;
}

const uploads = new UploadList(channels.quorel, server, $('upload-list'), $('upload-empty'),
  () => listChanged(), (text) => { $('typed-path-note').textContent = text; });
const downloads = new DownloadList(channels.brannix, $('download-list'), $('download-empty'), () => save(),
  { folder: () => settings.folder.trim(), speedLimit: () => Math.max(0, Math.floor(settings.speedLimitKiB * 1024)) },
  (path) => {
    settings.folder = path;
    $('download-folder').value = path;
    save();
  });

// --- program status ---

function startCommand(name) {
  const port = PROGRAMS[name].port === PROGRAMS[name].defaultPort ? '' : ` port=${PROGRAMS[name].port}`;
  return `${name}${port} --allow-origin=${location.origin}`;
}

function showStatus(name) {
  const box = $(`${name}-status`);
  const state = channels[name].state;
  box.dataset.state = state;
  box.replaceChildren();
  const line = document.createElement('p');
  line.className = 'program-line';
  box.append(line);
  if (state === 'ready') {
    line.textContent = `${name} is running.`;
  } else if (state === 'connecting') {
    line.textContent = `${name}: connecting…`;
  } else if (state === 'waiting') {
    line.textContent = `${name} is asking whether this page may use it: answer in its window.`;
  } else {
    line.textContent = `${name} is not running, or it does not allow this page.`;
    const how = document.createElement('p');
    how.append('Start it with ');
    const code = document.createElement('code');
    code.textContent = startCommand(name);
    how.append(code, ' (or start everything with ');
    const all = document.createElement('code');
    all.textContent = 'bash scripts/run.sh';
    const seconds = Math.max(1, Math.round(RETRY_MS / 1000));
    how.append(all, `). This page tries again every ${seconds === 1 ? 'second' : `${seconds} seconds`}.`);
    box.append(how);
  }
  const ready = state === 'ready';
  const controls = name === 'quorel'
    ? ['add-files', 'add-folder', 'paste-files', 'typed-add-file', 'typed-add-folder']
    : ['choose-folder'];
  for (const id of controls) $(id).disabled = !ready;
}

// --- the server's list ---

async function refreshServerList() {
  const note = $('server-list-note');
  let entries;
  try {
    entries = await server.list();
  } catch (e) {
    note.textContent = `The server's list cannot be read (${e.message}).`;
    return;
  }
  const body = $('server-table').querySelector('tbody');
  body.replaceChildren(...entries.map(serverRow));
  $('server-table').hidden = entries.length === 0;
  note.textContent = entries.length ? '' : 'The server holds nothing yet.';
}

function cell(text) {
  const td = document.createElement('td');
  td.textContent = text;
  return td;
}

function serverRow(entry) {
  const tr = document.createElement('tr');
  const folder = entry.kind === 'folder';
  const name = cell(entry.name);
  name.className = 'name-cell';
  tr.append(name, cell(formatSize(entry.size)), cell(folder ? String(entry.fileCount ?? '') : ''),
    cell(entry.complete ? 'Complete' : 'Still uploading'));
  const button = document.createElement('button');
  button.type = 'button';
  button.textContent = 'Download';
  button.setAttribute('aria-label', `Download ${folder ? 'folder' : 'file'} ${entry.name}`);
  button.disabled = !entry.complete;
  button.addEventListener('click', () => downloads.downloadEntry(entry));
  const action = document.createElement('td');
  action.append(button);
  tr.append(action);
  tr.dataset.name = entry.name;
  return tr;
}

// --- forms and buttons ---

function wire() {
  $('add-files').addEventListener('click', () => uploads.openFiles());
  $('add-folder').addEventListener('click', () => uploads.openFolder());
  $('paste-files').addEventListener('click', () => uploads.paste());
  document.addEventListener('paste', (e) => {
    if (e.target instanceof Element && e.target.closest('input, textarea')) return;
    if (uploads.paste()) e.preventDefault();
  });

  $('typed-path-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const path = $('typed-path').value.trim();
    const kind = e.submitter?.value === 'folder' ? 'folder' : 'file';
    if (!path) {
      $('typed-path-note').textContent = 'Type a path first.';
      return;
    }
    $('typed-path-note').textContent = uploads.addPath(path, kind) ? `Asking quorel for ${path}…` : 'quorel is not running.';
  });

  $('choose-folder').addEventListener('click', () => downloads.chooseFolder());
  $('download-folder').value = settings.folder;
  $('download-folder').addEventListener('change', (e) => {
    settings.folder = e.target.value.trim();
    save();
  });
  $('speed-limit').value = String(settings.speedLimitKiB);
  $('speed-limit').addEventListener('change', (e) => {
    settings.speedLimitKiB = Math.max(0, Number(e.target.value) || 0);
    save();
    // brannix takes a new configuration at any time; running downloads keep theirs.
    if (channels.brannix.state === 'ready') downloads.sendInit();
  });

  $('refresh-list').addEventListener('click', () => refreshServerList());
  $('upload-clear').addEventListener('click', () => uploads.removeFinished());
  $('download-clear').addEventListener('click', () => downloads.removeFinished());

  $('url-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const url = $('one-url').value.trim();
    if (!url) return;
    downloads.downloadUrl(url);
    $('one-url').value = '';
  });

  $('urls-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const urls = $('url-list').value.split('\n').map((u) => u.trim()).filter(Boolean);
    const folderName = $('url-list-name').value.trim();
    if (!urls.length || !folderName) {
      $('urls-note').textContent = 'Give at least one URL and a folder name.';
      return;
    }
    $('urls-note').textContent = '';
    downloads.downloadUrls(urls, folderName);
    $('url-list').value = '';
  });

  // Running transfers stop quietly with the page; the next page resumes them. A stop that reaches
  // a program runs even after the page's connection closed; one that never arrives leaves the
  // transfer running, and the next page's resume takes it over. The browser asks before leaving
  // while something runs.
  window.addEventListener('beforeunload', (e) => {
    const running = uploads.leave() + downloads.leave();
    save();
    if (running === 0) return;
    e.preventDefault();
    e.returnValue = '';
    // Still here a moment later: the user chose to stay, so the stopped work goes on.
    setTimeout(() => {
      uploads.stay();
      downloads.stay();
      save();
    }, 1000);
  });
  window.addEventListener('pagehide', () => {
    uploads.leave();
    downloads.leave();
    save();
  });
}

async function main() {
  wire();
  uploads.restore(saved.uploads);
  downloads.restore(saved.downloads);
  for (const name of Object.keys(channels)) {
    channels[name].addEventListener('status', () => showStatus(name));
    showStatus(name);
  }
  try {
    await server.loadConfig();
    $('server-status').textContent = server.encrypt
      ? 'The server asks for encrypted uploads; this page sends plain blocks.'
      : '';
  } catch (e) {
    $('server-status').textContent = `The server's settings cannot be read (${e.message}); uploads go to ${server.uploadUrl}.`;
  }
  // quorel takes its configuration once per connection, so it connects after the server answered.
  channels.quorel.start();
  channels.brannix.start();
  refreshServerList();
}

main();
