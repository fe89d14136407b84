// The upload list: files and folders chosen through quorel, each hashed, then uploaded.
// A file: "check_file" -> "md5_complete" -> "post_file" (from the server's byte count).
// A folder: "scan_folder" -> "check_folder" -> "update_folder" -> "post_folder".
import { TransferList } from './TransferList.js';
import { percentNumber, uploadError } from './texts.js';

const NO_FILE_WAIT_MS = 4000;

export class UploadList extends TransferList {
  // server: ServerApi; notify(text): a message for the typed-path box.
  constructor(channel, server, listEl, emptyEl, onChange, notify) {
    super(channel, listEl, emptyEl, onChange);
    this.m_server = server;
    this.m_notify = notify;
    // Folder ids quorel knows on this connection (its "scan_folder", "check_folder" and
    // "update_folder" find only folders chosen on the same connection).
    this.m_known = new Set();
    this.m_typed = null;
  }

  sendInit() {
    this.m_known.clear();
    // A block that fails on a flaky link is sent again a few times before the file fails. The
    // reference server writes each block at its offset: four blocks of a file go at once, each
    // over a kept connection, so that a distant server is not waited for block by block.
    const config = {
      UrlPost: this.m_server.uploadUrl,
      RangeSize: String(this.m_server.blockSize),
      BlockRetry: 3,
      KeepAlive: true,
      ThreadBlock: 4,
    };
    this.m_channel.send({ name: 'init', config });
  }

  openFiles() {
    return this.m_channel.send({ name: 'open_files' });
  }

  openFolder() {
    return this.m_channel.send({ name: 'open_folders' });
  }

  paste() {
    return this.m_channel.send({ name: 'paste_files' });
  }

  // A path typed by hand; quorel answers a missing file with nothing at all, so a silence is told.
  addPath(path, kind) {
    const name = kind === 'folder' ? 'add_folder' : 'add_file';
    if (!this.m_channel.send({ name, pathLoc: path })) return false;
    clearTimeout(this.m_typed?.timer);
    const timer = kind === 'file'
      ? setTimeout(() => this.m_notify(`quorel found no readable file at ${path}.`), NO_FILE_WAIT_MS)
      : 0;
    this.m_typed = { path, timer };
    return true;
  }

  typedAnswered(path) {
    if (!this.m_typed || this.m_typed.path !== path) return;
    clearTimeout(this.m_typed.timer);
    this.m_typed = null;
    this.m_notify('');
  }

  onEvent(ev) {
    const handler = {
      open_files: () => ev.files?.forEach((f) => this.addFile(f)),
      open_folders: () => ev.folders?.forEach((f) => this.addFolder(f)),
      add_folder_error: () => this.m_notify(`quorel found no folder at ${ev.path}.`),
    }[ev.name];
    if (handler) {
      handler();
      return;
    }
    const item = this.find(ev.id);
    if (item) this.onItemEvent(item, ev);
  }

  addFile(rec) {
    this.typedAnswered(rec.pathLoc);
    const item = {
      id: rec.id, kind: 'file', kindText: 'File', name: rec.nameLoc, pathLoc: rec.pathLoc,
      pathSvr: rec.nameLoc, size: Number(rec.lenLoc) || 0, percent: 0, state: 'hashing', stage: 'hash',
    };
    this.add(item);
    this.startHash(item);
  }

  addFolder(rec) {
    this.typedAnswered(rec.pathLoc);
    this.m_known.add(rec.id);
    // A folder chosen again to go on with its scan or hash on a new connection.
    const again = this.items.find((it) => it.again && it.pathLoc === rec.pathLoc);
    if (again) {
      again.again = false;
      again.id = rec.id;
      this.startFolderStage(again);
      return;
    }
    const item = {
      id: rec.id, kind: 'folder', kindText: 'Folder', name: rec.nameLoc, pathLoc: rec.pathLoc,
      pathSvr: rec.nameLoc, size: 0, percent: 0, state: 'scanning', stage: 'scan',
    };
    this.add(item);
    this.startFolderStage(item);
  }

  onItemEvent(item, ev) {
    switch (ev.name) {
    case 'stage_wait':
      this.queued(item, ev);
      break;
    case 'update_folder_error':
    case 'update_childs_error':
      this.fail(item, `quorel could not name the folder on the server: ${ev.msg}.`);
      break;
    case 'scan_process':
      this.setState(item, 'scanning', { detail: `${ev.count} files found, ${ev.size}` });
      break;
    case 'scan_complete':
      this.scanned(item, ev);
      break;
    case 'md5_process':
      this.setState(item, 'hashing', { percent: percentNumber(ev.percent) ?? item.percent });
      break;
    case 'md5_complete':
      this.hashed(item, ev);
      break;
    case 'md5_error':
      this.fail(item, ev.value !== undefined ? uploadError(ev.value) : 'The checksum could not be computed.');
      break;
    case 'update_folder_complete':
      // Paused while quorel named the folder: no upload ran, so nothing reports the stop.
      if (item.state === 'pausing') {
        this.setState(item, 'paused', { stage: 'post' });
        break;
      }
      this.setState(item, 'uploading', { stage: 'post', percent: 0 });
      this.m_channel.send({ name: 'post_folder', id: item.id, pathLoc: item.pathLoc });
      break;
    case 'post_process':
      this.progress(item, ev);
      break;
    case 'post_complete':
      this.setState(item, 'complete', {
        percent: 100,
        detail: item.kind === 'folder' ? `${ev.completes} of ${ev.fileCount} files sent` : item.detail,
      });
      break;
    case 'post_error':
      this.fail(item, uploadError(ev.value) + (ev.msg ? ` Server: ${ev.msg}` : ''));
      break;
    case 'post_stoped':
      this.setState(item, 'paused');
      break;
    default:
      break;
    }
  }

  scanned(item, ev) {
    const count = Number(ev.filesCount) || 0;
    this.setState(item, 'hashing', {
      stage: 'hash', percent: 0, size: Number(ev.lenLoc) || 0, fileCount: count,
      detail: `${count} ${count === 1 ? 'file' : 'files'}`,
    });
    this.m_channel.send({ name: 'check_folder', id: item.id });
  }

  hashed(item, ev) {
    if (item.kind === 'file') {
      item.md5 = ev.md5;
      item.detail = `MD5 ${ev.md5}`;
      this.startPost(item);
      return;
    }
    this.setState(item, 'uploading', { stage: 'name', percent: 0 });
    this.m_channel.send({ name: 'update_folder', id: item.id, pathSvr: item.pathSvr });
  }

  progress(item, ev) {
    const extra = {
      percent: percentNumber(ev.percent) ?? item.percent, speed: ev.speed, timeLeft: ev.time,
      done: Number(ev.lenSvr) || item.done,
    };
    if (item.kind === 'folder' && ev.fileCount !== undefined) {
      // quorel counts the files done or under way.
      extra.detail = `File ${ev.fileIndex} of ${ev.fileCount}`;
    }
    this.setState(item, 'uploading', extra);
  }

  startHash(item) {
    this.setState(item, 'hashing', { stage: 'hash', percent: 0 });
    this.m_channel.send({ name: 'check_file', id: item.id, pathLoc: item.pathLoc });
  }

  // Asks the server what it holds, then uploads from there.
  async startPost(item) {
    this.setState(item, 'uploading', { stage: 'post' });
    const lenSvr = await this.m_server.heldLength(item.id);
    // Paused while the server was asked: nothing was started, so nothing will report the stop.
    if (item.state === 'pausing') this.setState(item, 'paused');
    if (item.state !== 'uploading') return;
    // quorel sends each field as a block header: with "md5" the server checks the whole file.
    const fields = item.md5 ? { md5: item.md5 } : undefined;
    this.m_channel.send({
      name: 'post_file', id: item.id, pathLoc: item.pathLoc, pathSvr: item.pathSvr, lenSvr, fields,
    });
  }

  startFolderStage(item) {
    if (!this.m_known.has(item.id)) {
      // quorel forgot the folder with the connection: it is chosen again (a new id, so a new
      // folder database) and read from the start.
      item.again = true;
      this.setState(item, 'scanning', { stage: 'scan', percent: 0 });
      this.m_channel.send({ name: 'add_folder', pathLoc: item.pathLoc });
      return;
    }
    if (item.stage === 'scan') {
      this.setState(item, 'scanning', { percent: 0 });
      this.m_channel.send({ name: 'scan_folder', id: item.id });
    } else if (item.stage === 'hash') {
      this.setState(item, 'hashing', { percent: 0 });
      this.m_channel.send({ name: 'check_folder', id: item.id });
    } else {
      this.setState(item, 'uploading', { stage: 'name', percent: 0 });
      this.m_channel.send({ name: 'update_folder', id: item.id, pathSvr: item.pathSvr });
    }
  }

  resume(item) {
    if (this.m_channel.state !== 'ready') {
      item.resumeOnReady = true;
      this.setState(item, 'waiting');
      return;
    }
    if (item.kind === 'file') {
      if (item.stage === 'post') this.startPost(item);
      else this.startHash(item);
      return;
    }
    if (item.stage === 'post') {
      // The folder database holds the folder's progress: quorel needs no earlier stage.
      this.setState(item, 'uploading');
      this.m_channel.send({ name: 'post_folder', id: item.id, pathLoc: item.pathLoc });
      return;
    }
    this.startFolderStage(item);
  }

  forget(item) {
    if (item.kind === 'folder' && item.state !== 'complete') this.m_channel.send({ name: 'del_folder', id: item.id });
  }
}
