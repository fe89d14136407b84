// One row of a transfer list: name, size, progress bar, percent, speed, time left, state, error,
// and its buttons. The list owns the item object; the view only shows it.
import { formatSize, STATE_TEXT } from './texts.js';

const RUNNING = new Set(['waiting', 'queued', 'scanning', 'hashing', 'uploading', 'checking', 'preparing', 'downloading']);

export function isRunning(item) {
  return RUNNING.has(item.state);
}

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

export class ItemView {
  // actions: {pause(item), resume(item), remove(item)}
  constructor(item, actions) {
    this.m_item = item;
    this.m_actions = actions;
    this.root = el('li', 'item');
    this.root.dataset.id = item.id;

    const head = el('div', 'item-head');
    this.m_name = el('span', 'item-name');
    this.m_kind = el('span', 'item-kind');
    this.m_size = el('span', 'item-size');
    head.append(this.m_name, this.m_kind, this.m_size);

    this.m_bar = el('div', 'bar');
    this.m_bar.setAttribute('role', 'progressbar');
    this.m_bar.setAttribute('aria-valuemin', '0');
    this.m_bar.setAttribute('aria-valuemax', '100');
    this.m_fill = el('div', 'bar-fill');
    this.m_bar.append(this.m_fill);

    const facts = el('div', 'item-facts');
    this.m_state = el('span', 'item-state');
    this.m_percent = el('span', 'item-percent');
    this.m_speed = el('span', 'item-speed');
    this.m_time = el('span', 'item-time');
    this.m_detail = el('span', 'item-detail');
    facts.append(this.m_state, this.m_percent, this.m_speed, this.m_time, this.m_detail);

    this.m_error = el('p', 'item-error');
    this.m_error.setAttribute('role', 'alert');

    const buttons = el('div', 'item-buttons');
    this.m_pause = el('button', 'pause', 'Pause');
    this.m_pause.type = 'button';
    this.m_pause.addEventListener('click', () => this.m_actions.pause(this.m_item));
    this.m_resume = el('button', 'resume', 'Resume');
    this.m_resume.type = 'button';
    this.m_resume.addEventListener('click', () => this.m_actions.resume(this.m_item));
    this.m_remove = el('button', 'remove', 'Remove');
    this.m_remove.type = 'button';
    this.m_remove.addEventListener('click', () => this.m_actions.remove(this.m_item));
    buttons.append(this.m_pause, this.m_resume, this.m_remove);

    this.root.append(head, this.m_bar, facts, this.m_error, buttons);
    this.update();
  }

  update() {
    const item = this.m_item;
    this.root.dataset.state = item.state;
    this.root.dataset.id = item.id;
    this.m_name.textContent = item.name || '(no name yet)';
    this.m_name.title = item.pathLoc || item.name || '';
    this.m_kind.textContent = item.kindText || '';
    const done = item.state === 'complete' ? item.size : item.done;
    this.m_size.textContent = item.size > 0 && done > 0 && done < item.size
      ? `${formatSize(done)} of ${formatSize(item.size)}`
      : item.size > 0 ? formatSize(item.size) : '';

    const percent = item.percent ?? 0;
    this.m_fill.style.width = `${percent}%`;
    this.m_bar.setAttribute('aria-valuenow', String(percent));
    this.m_bar.setAttribute('aria-valuetext', `${percent.toFixed(2)}%`);
    this.m_bar.setAttribute('aria-label', `${item.name || 'item'}: progress`);

    this.m_state.textContent = STATE_TEXT[item.state] || item.state;
    this.m_percent.textContent = `${percent.toFixed(2)}%`;
    const moving = isRunning(item);
    // Speed and time belong to bytes that move; an item waiting for its program has neither.
    const sending = item.state === 'uploading' || item.state === 'downloading';
    this.m_speed.textContent = sending && item.speed ? `Speed ${item.speed}` : '';
    // With nothing moving yet there is no time to tell.
    const still = !item.speed || /^0(\.0+)?\s*bytes?\/s$/.test(item.speed);
    this.m_time.textContent = sending && item.timeLeft && !still ? `Time left ${item.timeLeft}` : '';
    this.m_detail.textContent = item.state === 'queued' ? `Place ${item.place} in line` : item.detail || '';
    // The note explains a finished item's summary only.
    this.m_detail.title = item.state === 'complete' ? item.detailNote || '' : '';
    this.m_error.textContent = item.state === 'error' ? item.error || '' : '';
    this.m_error.hidden = item.state !== 'error';

    const label = item.name || 'item';
    this.m_pause.setAttribute('aria-label', `Pause ${label}`);
    this.m_resume.setAttribute('aria-label', item.state === 'error' ? `Retry ${label}` : `Resume ${label}`);
    this.m_resume.textContent = item.state === 'error' ? 'Retry' : 'Resume';
    this.m_remove.setAttribute('aria-label', `Remove ${label} from the list`);
    this.m_pause.hidden = !moving;
    this.m_resume.hidden = !(item.state === 'paused' || item.state === 'error');
  }
}
