// The web server that served this page: where quorel posts blocks, how much of an upload it
// holds, and what it offers for download.
const DEFAULT_BLOCK = 1048576;
const PAGE = 4096;

async function getJson(path) {
  const answer = await fetch(path, { cache: 'no-store' });
  if (!answer.ok) throw new Error(`${path}: HTTP ${answer.status}`);
  return answer.json();
}

export class ServerApi {
  constructor() {
    this.uploadUrl = new URL('upload', location.href).href;
    this.blockSize = DEFAULT_BLOCK;
    this.encrypt = false;
  }

  async loadConfig() {
    const cfg = await getJson('config');
    if (cfg.uploadUrl) this.uploadUrl = String(cfg.uploadUrl);
    // quorel's block is a multiple of the memory page size, and no larger than the server takes.
    const max = Number(cfg.maxBlock) || DEFAULT_BLOCK;
    this.blockSize = Math.max(PAGE, Math.floor(Math.min(max, DEFAULT_BLOCK) / PAGE) * PAGE);
    this.encrypt = Boolean(cfg.encrypt);
  }

  // Bytes the server holds from the start of an upload (0 when it cannot say).
  async heldLength(id) {
    try {
      const answer = await getJson(`len?id=${encodeURIComponent(id)}`);
      return Number(answer.len) || 0;
    } catch (e) {
      return 0;
    }
  }

  async list() {
    const answer = await getJson('list');
    return [...(answer.folders || []), ...(answer.files || [])];
  }
}
