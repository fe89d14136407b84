// The download list: the server's files and folders, single URLs and URL lists, through brannix.
// An item keeps the command that started it; resuming sends the same command (same id), and
// brannix goes on from its block database.
import { TransferList } from './TransferList.js';
import { downloadError, folderOutcome, folderOutcomeNote, percentNumber } from './texts.js';

export function newId() {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

function urlName(url) {
  try {
    const parts = new URL(url).pathname.split('/').filter(Boolean);
    return decodeURIComponent(parts[parts.length - 1] || url);
  } catch (e) {
    return url;
  }
}

export class DownloadList extends TransferList {
  // settings: {folder(): text, speedLimit(): bytes per second}; onFolderChosen(path).
  constructor(channel, listEl, emptyEl, onChange, settings, onFolderChosen) {
    super(channel, listEl, emptyEl, onChange);
    this.m_settings = settings;
    this.m_onFolderChosen = onFolderChosen;
  }

  sendInit() {
    // A block that fails on a flaky link asks again a few times before the file fails.
    const config = { ThreadBlock: 3, ThreadChild: 3, BlockRetry: 3, BlockAhead: true, SpeedLimit: this.m_settings.speedLimit() };
    const folder = this.m_settings.folder();
    if (folder) config.Folder = folder;
    this.m_channel.send({ name: 'init', config });
  }

  chooseFolder() {
    return this.m_channel.send({ name: 'open_folder' });
  }

  withFolder(command) {
    const folder = this.m_settings.folder();
    if (folder) command.folderLoc = folder;
    return command;
  }

  // entry: one member of the server's list ({kind, name, size, fileCount, command}).
  downloadEntry(entry) {
    const id = newId();
    const command = this.withFolder({ ...entry.command, id, nameLoc: entry.name });
    const folder = entry.kind === 'folder';
    // brannix builds a file's block database only for an item with a server id.
    if (!folder && !command.f_id) command.f_id = command.pathSvr || id;
    this.start({
      id, kind: entry.kind, kindText: folder ? 'Folder' : 'File', name: entry.name,
      size: Number(entry.size) || 0, fileCount: entry.fileCount,
      detail: folder ? `${entry.fileCount} ${entry.fileCount === 1 ? 'file' : 'files'}` : '',
      start: folder ? 'down_folder' : 'down_file', inited: !folder, command,
    });
  }

  downloadUrl(url) {
    const id = newId();
    this.start({
      id, kind: 'url', kindText: 'URL', name: urlName(url), size: 0,
      start: 'down_url', inited: true, command: this.withFolder({ id, fileUrl: url }),
    });
  }

  downloadUrls(urls, folderName) {
    const id = newId();
    const files = urls.map((fileUrl) => ({ fileUrl }));
    this.start({
      id, kind: 'urls', kindText: 'URL list', name: folderName, size: 0, fileCount: urls.length,
      detail: `${urls.length} URLs`, start: 'down_json', inited: true,
      command: this.withFolder({ id, nameLoc: folderName, files }),
    });
  }

  start(item) {
    item.percent = 0;
    item.state = 'waiting';
    this.add(item);
    this.resume(item);
  }

  resume(item) {
    if (this.m_channel.state !== 'ready') {
      item.resumeOnReady = true;
      this.setState(item, 'waiting');
      return;
    }
    if (!item.inited) {
      this.setState(item, 'preparing');
      this.m_channel.send({ ...item.command, name: 'init_folder' });
      return;
    }
    this.setState(item, item.start === 'down_json' ? 'checking' : 'downloading');
    this.m_channel.send({ ...item.command, name: item.start });
  }

  onEvent(ev) {
    if (ev.name === 'open_folder') {
      if (ev.path) this.m_onFolderChosen(ev.path);
      return;
    }
    const item = this.find(ev.id);
    if (item) this.onItemEvent(item, ev);
  }

  onItemEvent(item, ev) {
    switch (ev.name) {
    case 'init_file_cmp':
      if (item.inited) break;
      item.inited = true;
      // Paused while brannix built the folder: no download ran, so nothing reports the stop.
      if (item.state === 'pausing') this.setState(item, 'paused');
      else if (item.state === 'preparing') this.resume(item);
      break;
    case 'query_end':
      this.setState(item, 'downloading', { name: ev.nameLoc || item.name, size: Number(ev.lenSvr) || item.size, pathLoc: ev.pathLoc });
      break;
    case 'query_process':
      this.setState(item, 'checking', {
        size: Number(ev.lenSvr) || item.size, detail: `${ev.fileIndex} of ${ev.fileCount} URLs checked`,
      });
      break;
    case 'stage_wait':
      this.queued(item, ev);
      break;
    case 'down_begin':
      this.setState(item, 'downloading');
      break;
    case 'down_process':
      this.progress(item, ev);
      break;
    case 'down_complete':
      this.setState(item, 'complete', ev.fileCount !== undefined
        ? { percent: 100, detail: folderOutcome(ev), detailNote: folderOutcomeNote(ev) }
        : { percent: 100 });
      break;
    case 'down_error':
      this.fail(item, downloadError(ev.code) + this.failedFiles(ev));
      break;
    case 'down_stoped':
      this.setState(item, 'paused');
      break;
    default:
      break;
    }
  }

  progress(item, ev) {
    const extra = {
      percent: percentNumber(ev.percent) ?? item.percent, speed: ev.speed, timeLeft: ev.time,
      done: Number(ev.lenLoc) || item.done,
    };
    // brannix counts the files done or under way.
    if (ev.fileCount !== undefined) extra.detail = `File ${ev.index} of ${ev.fileCount}`;
    this.setState(item, 'downloading', extra);
  }

  failedFiles(ev) {
    if (!Array.isArray(ev.errFiles) || ev.errFiles.length === 0) return '';
    const shown = ev.errFiles.slice(0, 5).map((f) => `${f.name}: ${downloadError(f.errCode)}`);
    const more = ev.errFiles.length > shown.length ? ` …and ${ev.errFiles.length - shown.length} more` : '';
    return ` Failed files: ${shown.join('; ')}${more}`;
  }
}
