// What the upload and download lists share: the items, their rows, saving, and the program's
// connection. A subclass handles its program's events and knows how to start, pause and resume.
import { ItemView, isRunning } from './ItemView.js';

export class TransferList {
  constructor(channel, listEl, emptyEl, onChange) {
    this.m_channel = channel;
    this.m_listEl = listEl;
    this.m_emptyEl = emptyEl;
    this.m_onChange = onChange;
    this.m_items = [];
    this.m_views = new Map();
    channel.addEventListener('message', (e) => this.onEvent(e.detail));
    channel.addEventListener('status', (e) => {
      if (e.detail.state === 'ready') this.onReady();
      if (e.detail.state === 'down') this.lost();
    });
  }

  get items() {
    return this.m_items;
  }

  // Items as they are kept across a reload: a running one is resumed when the program is back.
  restore(saved) {
    for (const item of saved || []) {
      if (isRunning(item) || item.state === 'pausing') {
        item.resumeOnReady = true;
        item.state = 'waiting';
      }
      this.add(item);
    }
  }

  add(item) {
    this.m_items.push(item);
    const view = new ItemView(item, {
      pause: (it) => this.pause(it),
      resume: (it) => this.resume(it),
      remove: (it) => this.remove(it),
    });
    this.m_views.set(item, view);
    this.m_listEl.append(view.root);
    this.changed(item);
  }

  find(id) {
    return this.m_items.find((it) => it.id === id);
  }

  changed(item) {
    const view = this.m_views.get(item);
    if (view) view.update();
    this.m_emptyEl.hidden = this.m_items.length > 0;
    this.m_onChange();
  }

  remove(item) {
    if (isRunning(item)) this.m_channel.send({ name: 'stop_file', id: item.id, tip: false });
    this.forget(item);
    const view = this.m_views.get(item);
    if (view) view.root.remove();
    this.m_views.delete(item);
    this.m_items = this.m_items.filter((it) => it !== item);
    this.m_emptyEl.hidden = this.m_items.length > 0;
    this.m_onChange();
  }

  removeFinished() {
    for (const item of this.m_items.filter((it) => it.state === 'complete')) this.remove(item);
  }

  pause(item) {
    if (!isRunning(item)) return;
    if (item.state === 'waiting') {
      item.resumeOnReady = false;
      this.setState(item, 'paused');
      return;
    }
    if (this.m_channel.send({ name: 'stop_file', id: item.id, tip: true })) this.setState(item, 'pausing');
  }

  // Before the page goes away: running work stops quietly and is resumed by the next page.
  // Returns how many items were stopped.
  leave() {
    let stopped = 0;
    for (const item of this.m_items) {
      if (!isRunning(item) && item.state !== 'pausing') continue;
      if (item.resumeOnReady) continue;
      this.m_channel.send({ name: 'stop_file', id: item.id, tip: false });
      item.resumeOnReady = item.state !== 'pausing';
      stopped += 1;
    }
    return stopped;
  }

  // The page did not go away after all: what leave() stopped starts again.
  stay() {
    for (const item of this.m_items) {
      if (!item.resumeOnReady || !isRunning(item)) continue;
      item.resumeOnReady = false;
      this.resume(item);
    }
  }

  onReady() {
    this.sendInit();
    for (const item of this.m_items) {
      if (!item.resumeOnReady) continue;
      item.resumeOnReady = false;
      this.resume(item);
    }
  }

  // A program that went away takes its running work with it; it is resumed when it is back.
  lost() {
    for (const item of this.m_items) {
      if (!isRunning(item) && item.state !== 'pausing') continue;
      item.resumeOnReady = item.state !== 'pausing';
      this.setState(item, item.resumeOnReady ? 'waiting' : 'paused');
    }
  }

  setState(item, state, extra = {}) {
    // A new state starts without the previous one's speed; progress events bring it back.
    if (state !== item.state) Object.assign(item, { speed: '', timeLeft: '' });
    Object.assign(item, extra, { state });
    if (state !== 'error') item.error = '';
    this.changed(item);
  }

  // The program holds the item until a running transfer ends: "stage_wait" tells its place.
  queued(item, ev) {
    this.setState(item, 'queued', { place: Number(ev.place) || 1 });
  }

  fail(item, text) {
    item.error = text;
    item.state = 'error';
    this.changed(item);
  }

  // Overridden by the lists.
  sendInit() {}
  forget() {}
  onEvent() {}
  resume() {}
}
