// One program's WebSocket: connects, waits for the greeting, retries while the program is away.
// Fires "status" (detail: {state}) and "message" (detail: the event object).
// States: "connecting", "waiting" (open, no greeting yet: the program may be asking the user),
// "ready", "down" (not running, or it refused this page).
export class Channel extends EventTarget {
  constructor(url, retryMs) {
    super();
    this.m_url = url;
    this.m_retryMs = retryMs;
    this.m_ws = null;
    this.m_state = 'connecting';
    this.m_waitTimer = 0;
  }

  get state() {
    return this.m_state;
  }

  get url() {
    return this.m_url;
  }

  start() {
    this.connect();
  }

  connect() {
    let ws;
    try {
      ws = new WebSocket(this.m_url);
    } catch (e) {
      this.setState('down');
      this.retry();
      return;
    }
    this.m_ws = ws;
    ws.onopen = () => {
      // A program asking its user about this page keeps the connection open without a greeting.
      this.m_waitTimer = setTimeout(() => this.setState('waiting'), 1500);
    };
    ws.onmessage = (e) => this.receive(e.data);
    ws.onclose = () => {
      clearTimeout(this.m_waitTimer);
      if (this.m_ws !== ws) return;
      this.m_ws = null;
      this.setState('down');
      this.retry();
    };
  }

  retry() {
    setTimeout(() => this.connect(), this.m_retryMs);
  }

  receive(text) {
    let msg;
    try {
      msg = JSON.parse(text);
    } catch (e) {
      return;
    }
    if (!msg || typeof msg.name !== 'string') return;
    if (msg.name === 'load_complete_edge') {
      clearTimeout(this.m_waitTimer);
      this.setState('ready');
      return;
    }
    this.dispatchEvent(new CustomEvent('message', { detail: msg }));
  }

  setState(state) {
    if (state === this.m_state) return;
    this.m_state = state;
    this.dispatchEvent(new CustomEvent('status', { detail: { state } }));
  }

  // Sends one command; false when the program is not connected.
  send(command) {
    if (this.m_state !== 'ready' || !this.m_ws) return false;
    this.m_ws.send(JSON.stringify(command));
    return true;
  }
}
